// D3DX textures: loading, saving, filtering.
#pragma once

#include <windef.h>
