// Small text routines shared by the effect parser's element readers.
#pragma once

#include <Engine/Graphics/EffectVariable.h>

#include <string>

namespace EffectParserHelpers {

// ASCII comparison without regard to case; false when either is null.
bool EqualsNoCase(const char* a, const char* b);
// "Variable:" (any case) followed by the name; false, name untouched, otherwise.
bool ParseVariableReference(const char* value, std::string& name);
// "(x, y, z, w)" written into the variable as a float4.
bool ParseVectorLiteral(const char* text, EffectVariable& variable);
// The attribute's text, or "" when it is absent.
const char* Text(const char* attribute);
// The deepest element nesting of an XML text (comments, CDATA and declarations skipped).
int MaxNesting(const std::string& text);

}  // namespace EffectParserHelpers
