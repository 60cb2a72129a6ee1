// HLSL compilation, shader assembly and constant tables.
#pragma once

#include <windef.h>
