// D3DX effects.
#pragma once

#include <windef.h>
