// Direct3D 9 interfaces.
#pragma once

#include <windef.h>
