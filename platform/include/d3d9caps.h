// Direct3D 9 device capabilities.
#pragma once

#include <windef.h>
