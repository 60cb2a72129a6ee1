// D3DX buffers.
#pragma once

#include <windef.h>
