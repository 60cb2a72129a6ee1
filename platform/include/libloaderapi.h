// Modules and their resources.
#pragma once

#include <windef.h>
