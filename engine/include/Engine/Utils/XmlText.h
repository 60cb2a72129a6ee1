// Handing texts to TinyXML safely. TinyXML steps over a whole UTF-8 sequence once it has seen its first
// byte, also past the end of a text that stops inside one (a BOM or a UTF-8 declaration turns that reading
// on), so it is never given a text directly: it gets a copy that ends in more zero bytes than any sequence
// is long.
#pragma once

#include <tinyxml.h>

#include <cstddef>

// Parses size bytes of text (up to its first zero byte, as TinyXML reads) into the document.
void ParseXmlText(TiXmlDocument& document, const char* text, std::size_t size, TiXmlEncoding encoding);

// Reads a file by Windows path through the platform layer and parses it as ParseXmlText does. False when
// the file cannot be read or the text is no document.
bool LoadXmlFile(TiXmlDocument& document, const char* fileName, TiXmlEncoding encoding);
