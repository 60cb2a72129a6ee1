// Names of the Direct3D 9 states, state values, transforms, vertex element types and usages in effect
// descriptions. Each lookup appends the accepted words to `expected` when it fails (the caller passes it
// empty) and then returns 0.
#pragma once

#include <Engine/Graphics/Pass.h>

#include <d3d9.h>

#include <string>

DWORD ParseTextureStageStateName(const std::string& name, std::string& expected);
DWORD ParseTextureStageStateValue(DWORD state, const std::string& value, std::string& expected);
DWORD ParseSamplerStateName(const std::string& name, std::string& expected);
DWORD ParseSamplerStateValue(DWORD state, const std::string& value, std::string& expected);
DWORD ParseRenderStateName(const std::string& name, std::string& expected);
DWORD ParseRenderStateValue(const std::string& value, DWORD state, std::string& expected);
DWORD ParseTransformName(const std::string& name, std::string& expected);
DWORD ParseDeclarationType(const std::string& name, std::string& expected);
DWORD ParseDeclarationUsage(const std::string& name, std::string& expected);
ShaderConstantKind ParseConstantType(const std::string& name, std::string& expected);

// Bytes a vertex element of that type takes in its stream (0 for types outside the table).
UINT GetDeclarationTypeSize(DWORD type);

// Number readers with the C conversions' rules: "%i" (optional sign, decimal, "0x" hexadecimal, leading-zero
// octal), "%u" (decimal, a sign wraps) and "%f". Leading blanks are skipped and characters after the number
// are ignored; false when no number starts the text. ReadInt keeps the low 32 bits of numbers up to
// 0xFFFFFFFF (so a colour reads as its pattern); larger magnitudes are clamped first.
bool ReadInt(const char* text, int* value);
bool ReadUnsigned(const char* text, unsigned* value);
bool ReadFloat(const char* text, float* value);
