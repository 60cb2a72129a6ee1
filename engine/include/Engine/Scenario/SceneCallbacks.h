// Callbacks the scenario hands to engine objects.
#pragma once

#include <functional>

// Run by the pond water before it draws its reflection, into the current render target, in the order they
// were added. The scenario adds one that draws the moon.
typedef std::function<void()> BeforeReflectionCallback;

// The scenario's moon drawing, registered as a before-reflection callback of the pond water.
typedef BeforeReflectionCallback MoonDrawCallback;
