// Writes a VERSION resource (the VS_VERSIONINFO layout) from a fields file:
//
//   versiongen <fields file> <output>
//
// Each line of the fields file is "NAME value" ('#' starts a comment line). FILEVERSION and
// PRODUCTVERSION ("major.minor.build.revision", each 0..65535) fill the fixed information; every other
// name becomes a text of the string table "040904b0" (US English, UTF-16), in the order given. The text is
// UTF-8 and is stored as UTF-16.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Ends the program with exit code 1, so the helpers below need no error results and their callers
// can rely on whatever they return.
[[noreturn]] void Fail(const std::string& message) {
  std::fprintf(stderr, "versiongen: %s\n", message.c_str());
  std::exit(1);
}

// Low byte first, whatever the byte order of the building machine; bits above the low 16 are
// dropped.
void PutWord(Bytes* out, std::uint32_t v) {
  out->push_back(static_cast<unsigned char>(v & 0xFF));
  out->push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}
// The low word goes first, so 0xFEEF04BD is stored as BD 04 EF FE.
void PutDword(Bytes* out, std::uint32_t v) {
  PutWord(out, v & 0xFFFF);
  PutWord(out, v >> 16);
}
void Pad(Bytes* out) {
  while (out->size() % 4) out->push_back(0);
}

// Decodes one code point per round: the lead byte gives the sequence length n and the top bits,
// and each following byte adds six more. The where text, a file name and line number, only serves
// the error message.
std::u16string Utf16(const std::string& s, const std::string& where) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if (c < 0x80) {
      cp = c;
      n = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      n = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      n = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      n = 4;
    } else {
      Fail(where + ": text is not UTF-8");
    }
    // Must come before the loop, which reads s[i + 1] to s[i + n - 1]; a sequence cut off by the
    // end of the text stops here.
    if (i + n > s.size()) Fail(where + ": text is not UTF-8");
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) Fail(where + ": text is not UTF-8");
      cp = (cp << 6) | (d & 0x3F);
    }
    i += n;
    // Code points beyond 16 bits become a surrogate pair. U+1F600 leaves 0xF600 after the
    // subtraction; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// One block: header, key, value, children. wLength covers everything up to the end of the last child.
Bytes MakeBlock(const std::u16string& key, int type, const Bytes& value, std::uint32_t valueLength,
                const std::vector<Bytes>& children) {
  // The type is 1 for text and 0 for binary. The caller supplies valueLength because its unit
  // differs: UTF-16 units for text, bytes for binary data.
  Bytes b;
  PutWord(&b, 0);  // length, filled in below
  PutWord(&b, valueLength);
  PutWord(&b, static_cast<std::uint32_t>(type));
  for (char16_t c : key) PutWord(&b, c);
  PutWord(&b, 0);
  // The value must start on a multiple of 4. For "Translation" the header takes 6 bytes and the
  // key with its zero 24, so 30 is padded to 32.
  Pad(&b);
  b.insert(b.end(), value.begin(), value.end());
  for (const Bytes& child : children) {
    // Padding before a child belongs to the parent and is not counted in the length of the child
    // before it. Since each child starts on a multiple of 4 here, the alignment inside it, worked
    // out from its own start, still holds in the finished resource.
    Pad(&b);
    b.insert(b.end(), child.begin(), child.end());
  }
  // The length field has 16 bits. The root contains every other block, so this check also limits
  // the whole file.
  if (b.size() > 0xFFFF) Fail("version resource larger than 65535 bytes");
  b[0] = static_cast<unsigned char>(b.size() & 0xFF);
  b[1] = static_cast<unsigned char>(b.size() >> 8);
  return b;
}

// The length counts UTF-16 units including the closing zero: "1.0" gives 4, although its value
// takes 8 bytes.
Bytes TextBlock(const std::u16string& key, const std::u16string& text) {
  Bytes value;
  for (char16_t c : text) PutWord(&value, c);
  PutWord(&value, 0);
  return MakeBlock(key, 1, value, static_cast<std::uint32_t>(text.size() + 1), {});
}

// "a.b.c.d" as the two double words of the fixed information.
std::pair<std::uint32_t, std::uint32_t> ParseVersion(const std::string& text, const std::string& where) {
  std::uint32_t part[4];
  std::istringstream in(text);
  for (int i = 0; i < 4; ++i) {
    std::string piece;
    if (!std::getline(in, piece, i < 3 ? '.' : '\n') || piece.empty() ||
        piece.find_first_not_of("0123456789") != std::string::npos || piece.size() > 5)
      Fail(where + ": version '" + text + "' is not major.minor.build.revision");
    unsigned long v = std::stoul(piece);
    if (v > 0xFFFF) Fail(where + ": version part " + piece + " above 65535");
    part[i] = static_cast<std::uint32_t>(v);
  }
  return {(part[0] << 16) | part[1], (part[2] << 16) | part[3]};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: versiongen <fields file> <output>");
  std::ifstream in(argv[1]);
  if (!in) Fail(std::string("cannot read ") + argv[1]);
  std::pair<std::uint32_t, std::uint32_t> fileVersion{0, 0}, productVersion{0, 0};
  bool haveFile = false, haveProduct = false;
  std::vector<Bytes> strings;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    std::string where = std::string(argv[1]) + ":" + std::to_string(number);
    // Drops the carriage return of a CRLF line, which would otherwise end up in the stored text or
    // spoil the version number.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::size_t gap = line.find_first_of(" \t", start);
    // A line without a gap carries npos through to the test below, so a name alone and a name
    // followed only by blanks fail in the same way.
    std::size_t text = gap == std::string::npos ? gap : line.find_first_not_of(" \t", gap);
    if (text == std::string::npos) Fail(where + ": expected NAME value");
    std::string name = line.substr(start, gap - start);
    // The value runs to the end of the line, including inner and trailing blanks and any '#'.
    std::string value = line.substr(text);
    if (name == "FILEVERSION") {
      // A repeated FILEVERSION or PRODUCTVERSION replaces the earlier one, while a repeated text
      // name adds another string.
      fileVersion = ParseVersion(value, where);
      haveFile = true;
    } else if (name == "PRODUCTVERSION") {
      productVersion = ParseVersion(value, where);
      haveProduct = true;
    } else {
      strings.push_back(TextBlock(Utf16(name, where), Utf16(value, where)));
    }
  }
  if (!haveFile) Fail(std::string(argv[1]) + ": FILEVERSION missing");
  if (!haveProduct) productVersion = fileVersion;

  // Thirteen double words, 52 bytes, whose order is fixed by the VS_FIXEDFILEINFO structure. The
  // size is passed on as the value length of the root block.
  Bytes fixed;
  PutDword(&fixed, 0xFEEF04BD);  // signature
  PutDword(&fixed, 0x00010000);  // structure version 1.0
  PutDword(&fixed, fileVersion.first);
  PutDword(&fixed, fileVersion.second);
  PutDword(&fixed, productVersion.first);
  PutDword(&fixed, productVersion.second);
  PutDword(&fixed, 0x3F);        // flags mask
  PutDword(&fixed, 0);           // flags
  PutDword(&fixed, 0x00040004);  // VOS_NT_WINDOWS32
  PutDword(&fixed, 1);           // VFT_APP
  PutDword(&fixed, 0);           // subtype
  PutDword(&fixed, 0);           // date
  PutDword(&fixed, 0);

  // Blocks are built from the innermost outwards, because a parent copies the finished bytes of
  // its children and computes its own length from them.
  Bytes table = MakeBlock(u"040904b0", 1, {}, 0, strings);
  Bytes stringInfo = MakeBlock(u"StringFileInfo", 1, {}, 0, {table});
  Bytes translation;
  // Language and code page must match the key of the string table: 0x0409 and 1200, which is
  // 0x04B0, together spell "040904b0". Readers use this pair to find the table.
  PutWord(&translation, 0x0409);
  PutWord(&translation, 1200);
  Bytes var = MakeBlock(u"Translation", 0, translation, 4, {});
  Bytes varInfo = MakeBlock(u"VarFileInfo", 1, {}, 0, {var});
  Bytes root = MakeBlock(u"VS_VERSION_INFO", 0, fixed, static_cast<std::uint32_t>(fixed.size()),
                         {stringInfo, varInfo});

  // Opened only after all input has been accepted, so a bad fields file leaves an existing output
  // untouched.
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(root.data()), static_cast<std::streamsize>(root.size()));
  // Closing flushes the buffer, so the test below also catches a write that fails only at that
  // point, such as on a full disk.
  out.close();
  if (!out) Fail(std::string("cannot write ") + argv[2]);
  return 0;
}
