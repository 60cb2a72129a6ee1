// D3DX math types and functions.
#pragma once

#include <windef.h>
