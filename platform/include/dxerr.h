// Names of HRESULT codes.
#pragma once

#include <windef.h>
