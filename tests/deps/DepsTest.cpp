// Each outside library the system calls is installed, found and does its job.
#include <gtest/gtest.h>

#include <DepsPack.pb.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <curl/curl.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <jpeglib.h>
#include <png.h>
#include <tinyxml.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <boost/algorithm/string.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/spirit/include/classic.hpp>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <luabind/luabind.hpp>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

namespace {

// ---- LuaJIT and luabind ----

class Counter {
 public:
  explicit Counter(int start) : m_value(start) {}
  void Add(int n) { m_value += n; }
  int Get() const { return m_value; }

 private:
  int m_value;
};

// Binds a C++ class, drives it from a script and reads the results back as Lua globals. Each step
// needs the one before: the state, its standard libraries, luabind's own setup, then the class
// registration.
TEST(Dependencies, LuabindClassCreatedAndCalledFromLuaJit) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  luabind::open(L);
  // With no name given to module, Counter lands in the global table, so the script can call
  // Counter(40) without a prefix.
  luabind::module(L)[luabind::class_<Counter>("Counter")
                         .def(luabind::constructor<int>())
                         .def("Add", &Counter::Add)
                         .def("Get", &Counter::Get)];
  // The script starts at 40 and adds 2, leaving 42 in result. The jit table exists only under
  // LuaJIT, so plain Lua would set jit_present to false.
  const char* script =
      "local c = Counter(40)\n"
      "c:Add(2)\n"
      "result = c:Get()\n"
      "jit_present = (jit ~= nil)\n";
  // A failed run leaves its error text on top of the stack, which is why index -1 serves as the
  // message here.
  ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
  lua_getglobal(L, "result");
  EXPECT_EQ(lua_tointeger(L, -1), 42);
  // This pushes a second value, so -1 now means jit_present and no longer result. Neither is
  // popped, because closing the state drops the whole stack.
  lua_getglobal(L, "jit_present");
  EXPECT_TRUE(lua_toboolean(L, -1)) << "the Lua state is not LuaJIT";
  lua_close(L);
}

// ---- protobuf ----

TEST(Dependencies, ProtobufMessageParsedBackThroughZeroCopyStream) {
  DepsPack::Pack pack;
  DepsPack::Item* item = pack.add_item();
  item->set_name("RAVEN");
  item->mutable_color()->set_r(0.25f);
  item->mutable_color()->set_g(0.5f);
  item->mutable_color()->set_b(0.75f);
  for (int i = 0; i < 100; ++i) item->add_values(static_cast<float>(i) * 0.5f);
  // The explicit length keeps the leading zero byte. Built from the pointer alone, the string
  // would end there and be empty, and the size check of 4 below would fail.
  item->set_data(std::string("\x00\x01\x02\xff", 4));
  std::string wire;
  ASSERT_TRUE(pack.SerializeToString(&wire));
  ASSERT_EQ(static_cast<size_t>(pack.ByteSizeLong()), wire.size());

  // Small blocks, so the parser really walks the stream.
  google::protobuf::io::ArrayInputStream raw(wire.data(), static_cast<int>(wire.size()), 7);
  // The coded stream reads through raw and hands unread bytes back to it when destroyed, so it
  // must be declared after raw. Four-byte floats do not fit evenly into blocks of 7, so some
  // values straddle two blocks.
  google::protobuf::io::CodedInputStream coded(&raw);
  // 64 << 20 is 67,108,864 bytes, far above this message's size, so the limit does not stop the
  // parse.
  coded.SetTotalBytesLimit(64 << 20);
  DepsPack::Pack back;
  ASSERT_TRUE(back.ParseFromCodedStream(&coded));
  ASSERT_EQ(back.item_size(), 1);
  EXPECT_EQ(back.item(0).name(), "RAVEN");
  EXPECT_FLOAT_EQ(back.item(0).color().b(), 0.75f);
  EXPECT_FLOAT_EQ(back.item(0).color().a(), 1.0f);  // proto2 default
  EXPECT_EQ(back.item(0).values_size(), 100);
  EXPECT_EQ(back.item(0).data().size(), 4u);

  DepsPack::Pack broken;
  // The pack is one length-prefixed item. Half of the bytes still announce the full length, so the
  // parser runs out of input and must report failure rather than return a partial item.
  EXPECT_FALSE(broken.ParseFromString(wire.substr(0, wire.size() / 2)));
}

// ---- XML and JSON ----

TEST(Dependencies, TinyXmlInStlModeAndPugixmlParse) {
  const char* xml =
      "<Languages><Language name=\"English\"><Text id=\"1\">Settings</Text></Language></Languages>";
  TiXmlDocument doc;
  doc.Parse(xml);
  ASSERT_FALSE(doc.Error()) << doc.ErrorDesc();
  TiXmlElement* lang = doc.RootElement()->FirstChildElement("Language");
  ASSERT_NE(lang, nullptr);
  std::string name;
  // This overload taking a std::string exists only when TinyXML is built in STL mode, so compiling
  // the line is part of the check.
  ASSERT_EQ(lang->QueryStringAttribute("name", &name), TIXML_SUCCESS);
  EXPECT_EQ(name, "English");
  EXPECT_STREQ(lang->FirstChildElement("Text")->GetText(), "Settings");

  TiXmlDocument bad;
  // The inner element is still open when the outer one closes. The same mistake is given to
  // pugixml below, and both parsers have to reject it.
  bad.Parse("<a><b></a>");
  EXPECT_TRUE(bad.Error());

  pugi::xml_document pdoc;
  ASSERT_TRUE(pdoc.load_string(xml));
  EXPECT_STREQ(pdoc.child("Languages").child("Language").attribute("name").value(), "English");
  EXPECT_FALSE(pugi::xml_document().load_string("<a><b></a>"));
}

TEST(Dependencies, NlohmannJsonParsesAndRejects) {
  auto j = nlohmann::json::parse(R"({"diffuseMixIndex": 2, "name": "Wall"})");
  EXPECT_EQ(j["diffuseMixIndex"].get<int>(), 2);
  // value returns the fallback for an absent key and leaves the object unchanged, whereas
  // operator[] on a non-const object would insert a null.
  EXPECT_EQ(j.value("missing", 7), 7);
  EXPECT_THROW(nlohmann::json::parse("{broken"), nlohmann::json::parse_error);
  // The third argument turns exceptions off, so the same bad text gives a discarded value instead
  // of a throw.
  EXPECT_TRUE(nlohmann::json::parse("{broken", nullptr, false).is_discarded());
}

// ---- boost ----

TEST(Dependencies, BoostSpiritClassicSplitAndLexicalCast) {
  namespace sp = boost::spirit::classic;
  double value = 0;
  std::string name;
  // The actions hold references to name and value, so both must outlive the rule. Each action
  // fires when its own part matches, and the skipper passed to parse drops the blanks around the
  // equals sign.
  auto rule = (+(sp::alnum_p | sp::ch_p('.')))[sp::assign_a(name)] >> '=' >> sp::real_p[sp::assign_a(value)];
  EXPECT_TRUE(sp::parse("Raven.MaxSpeed = 2.5", rule, sp::space_p).full);
  EXPECT_EQ(name, "Raven.MaxSpeed");
  EXPECT_DOUBLE_EQ(value, 2.5);
  // The plus demands at least one name character, so a line starting with the equals sign cannot
  // match.
  EXPECT_FALSE(sp::parse("= 2.5", rule, sp::space_p).full);

  std::vector<std::string> parts;
  boost::algorithm::split(parts, "a;b;;c", boost::is_any_of(";"));
  // Adjacent separators are not merged by default: the parts are a, b, an empty string and c.
  EXPECT_EQ(parts.size(), 4u);
  EXPECT_EQ(boost::lexical_cast<int>("123"), 123);
  EXPECT_THROW(boost::lexical_cast<int>("x1"), boost::bad_lexical_cast);
}

// ---- Ogg Vorbis ----

struct MemoryReader {
  // Borrowed, not owned: the vector must outlive the decoder reading from it. pos is the offset of
  // the next unread byte.
  const std::vector<unsigned char>* data;
  size_t pos;
};

// Follows the fread contract that vorbisfile expects: it returns whole items, not bytes, and 0 at
// the end. With size 1, n 4096 and 100 bytes left, it copies 100 and returns 100. The last line
// also avoids dividing by a zero size.
size_t ReadMem(void* ptr, size_t size, size_t n, void* src) {
  auto* r = static_cast<MemoryReader*>(src);
  size_t want = size * n;
  size_t left = r->data->size() - r->pos;
  size_t take = want < left ? want : left;
  std::memcpy(ptr, r->data->data() + r->pos, take);
  r->pos += take;
  return size ? take / size : 0;
}

// Encodes a mono 440 Hz tone into a complete Ogg stream in memory. Samples pass from the analysis
// buffer to blocks, then packets, then pages, and append copies each page's header and body to the
// result.
std::vector<unsigned char> EncodeSine(int rate, int frames) {
  std::vector<unsigned char> out;
  vorbis_info vi;
  vorbis_info_init(&vi);
  EXPECT_EQ(vorbis_encode_init_vbr(&vi, 1, rate, 0.4f), 0);
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_dsp_state vd;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block vb;
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, 1234);
  ogg_packet header, comment, code;
  vorbis_analysis_headerout(&vd, &vc, &header, &comment, &code);
  // A decoder needs the three header packets first and in this order. The flush that follows
  // forces them out, so audio begins on a fresh page.
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comment);
  ogg_stream_packetin(&os, &code);
  ogg_page page;
  auto append = [&out](const ogg_page& p) {
    out.insert(out.end(), p.header, p.header + p.header_len);
    out.insert(out.end(), p.body, p.body + p.body_len);
  };
  while (ogg_stream_flush(&os, &page)) append(page);
  float** buffer = vorbis_analysis_buffer(&vd, frames);
  for (int i = 0; i < frames; ++i) buffer[0][i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * i / rate);
  vorbis_analysis_wrote(&vd, frames);
  // A count of zero marks the end of the input. Without it the encoder would keep waiting for more
  // samples and the last blocks would not come out.
  vorbis_analysis_wrote(&vd, 0);
  ogg_packet packet;
  while (vorbis_analysis_blockout(&vd, &vb) == 1) {
    // With a null packet the block goes through the bitrate manager instead, which is why addblock
    // and flushpacket follow.
    vorbis_analysis(&vb, nullptr);
    vorbis_bitrate_addblock(&vb);
    while (vorbis_bitrate_flushpacket(&vd, &packet)) {
      // pageout releases a page only once enough data has gathered, so the flush after the outer
      // loop is needed for the remainder.
      ogg_stream_packetin(&os, &packet);
      while (ogg_stream_pageout(&os, &page)) append(page);
    }
  }
  while (ogg_stream_flush(&os, &page)) append(page);
  // Torn down in reverse order of setup, as the block refers to the dsp state and that refers to
  // vi.
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

TEST(Dependencies, OggVorbisEncodedAndDecodedInMemory) {
  // Integer division gives 5512 frames, a quarter of a second.
  const int rate = 22050, frames = 22050 / 4;
  std::vector<unsigned char> ogg = EncodeSine(rate, frames);
  ASSERT_GT(ogg.size(), 100u);

  MemoryReader reader{&ogg, 0};
  // With no seek or tell callback the data is read as a forward-only stream, and with no close
  // callback ov_clear leaves the reader to its owner.
  ov_callbacks callbacks = {ReadMem, nullptr, nullptr, nullptr};
  OggVorbis_File vf;
  ASSERT_EQ(ov_open_callbacks(&reader, &vf, nullptr, 0, callbacks), 0);
  vorbis_info* info = ov_info(&vf, -1);
  EXPECT_EQ(info->channels, 1);
  EXPECT_EQ(info->rate, rate);
  std::vector<short> pcm;
  char block[4096];
  int section = 0;
  long got;
  // The arguments ask for little-endian, 2-byte, signed samples. The result is a byte count, so
  // got / 2 is the number of samples in mono. Zero at the end and negative errors both stop the
  // loop.
  while ((got = ov_read(&vf, block, sizeof(block), 0, 2, 1, &section)) > 0) {
    const short* s = reinterpret_cast<const short*>(block);
    pcm.insert(pcm.end(), s, s + got / 2);
  }
  ov_clear(&vf);
  // Encoding works in blocks, but the end position stored in the stream trims the padding, so the
  // count matches exactly.
  EXPECT_EQ(static_cast<int>(pcm.size()), frames);
  short peak = 0;
  for (short s : pcm) peak = std::max<short>(peak, static_cast<short>(std::abs(s)));
  // An amplitude of 0.5 is about 16383 in 16 bits. The wide band allows for lossy coding.
  EXPECT_GT(peak, 12000);  // about half of full scale came back
  EXPECT_LT(peak, 20000);

  std::vector<unsigned char> junk(200, 0x55);
  MemoryReader junkReader{&junk, 0};
  // A failed open cleans up vf itself, so no ov_clear follows.
  EXPECT_NE(ov_open_callbacks(&junkReader, &vf, nullptr, 0, callbacks), 0);
}

// ---- JPEG and PNG ----

struct JpegError {
  // Must stay the first member: JpegFail casts the library's pointer to this manager back to the
  // whole struct to reach jump.
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg requires that error_exit does not return, and its default ends the process. Jumping back
// to the setjmp point turns a decoding error into a failed assertion instead.
void JpegFail(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

TEST(Dependencies, JpegWrittenAndReadBack) {
  const int w = 16, h = 8;
  std::vector<unsigned char> rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) {
    rgb[i * 3 + 0] = 200;
    rgb[i * 3 + 1] = 100;
    rgb[i * 3 + 2] = 50;
  }
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  {
    jpeg_compress_struct c;
    JpegError err;
    c.err = jpeg_std_error(&err.mgr);
    jpeg_create_compress(&c);
    // Starting from a null pointer and size 0 makes the library allocate the output with malloc,
    // so this test has to free it.
    jpeg_mem_dest(&c, &mem, &memSize);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that must be set first. Quality comes
    // afterwards, or it would be overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      // A row is 16 * 3 = 48 bytes. The library advances next_scanline after each write, which
      // moves the pointer and ends the loop.
      JSAMPROW row = &rgb[c.next_scanline * w * 3];
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
  }
  ASSERT_GT(memSize, 0u);
  std::vector<unsigned char> back(w * h * 3);
  {
    jpeg_decompress_struct d;
    JpegError err;
    d.err = jpeg_std_error(&err.mgr);
    // Has to follow jpeg_std_error, which fills in every handler and would undo this one.
    err.mgr.error_exit = JpegFail;
    jpeg_create_decompress(&d);
    // Returns 0 when first reached and 1 after JpegFail jumps here, which fails the assertion.
    ASSERT_EQ(setjmp(err.jump), 0);
    jpeg_mem_src(&d, mem, memSize);
    jpeg_read_header(&d, TRUE);
    jpeg_start_decompress(&d);
    ASSERT_EQ(static_cast<int>(d.output_width), w);
    ASSERT_EQ(static_cast<int>(d.output_height), h);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &back[d.output_scanline * w * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
  }
  free(mem);
  // JPEG is lossy even for a flat colour, so each channel may be off by up to 4.
  EXPECT_NEAR(back[0], 200, 4);
  EXPECT_NEAR(back[1], 100, 4);
  EXPECT_NEAR(back[2], 50, 4);
}

TEST(Dependencies, PngWrittenAndReadBack) {
  png_image image;
  // The simplified PNG API expects a zeroed struct with its version set before use.
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = 4;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(4 * 2 * 4, 0);
  pixels[0] = 10;
  pixels[3] = 255;
  // The image takes 4 * 2 * 4 = 32 bytes, so index 31 is the alpha of the last pixel. Touching
  // both ends would expose a truncated or shifted copy.
  pixels[31] = 77;
  png_alloc_size_t size = 0;
  // With a null buffer nothing is written and only size is set. The second call then fills a
  // buffer of exactly that size.
  ASSERT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<unsigned char> file(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, file.data(), &size, 0, pixels.data(), 0, nullptr));

  png_image in;
  std::memset(&in, 0, sizeof(in));
  in.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_memory(&in, file.data(), size));
  // The format must be chosen between the two read calls: PNG_IMAGE_SIZE is computed from it, and
  // the finishing call converts to it.
  in.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> back(PNG_IMAGE_SIZE(in));
  ASSERT_TRUE(png_image_finish_read(&in, nullptr, back.data(), 0, nullptr));
  EXPECT_EQ(back, pixels);
}

// ---- glslang ----

TEST(Dependencies, GlslangCompilesHlslPixelShader) {
  ASSERT_TRUE(glslang::InitializeProcess());
  const char* source =
      "sampler2D DiffuseMap : register(s0);\n"
      "float4 Tint : register(c2);\n"
      "float4 main(float2 uv : TEXCOORD0) : COLOR0 {\n"
      "  return tex2D(DiffuseMap, uv) * Tint;\n"
      "}\n";
  // The source is Direct3D 9 style HLSL, so the DX9 flag is needed for sampler2D and tex2D, while
  // the SPIR-V and Vulkan flags apply the target's rules.
  auto messages =
      static_cast<EShMessages>(EShMsgReadHlsl | EShMsgSpvRules | EShMsgVulkanRules | EShMsgHlslDX9Compatible);
  std::vector<unsigned int> spirv;
  {
    // The program keeps a pointer to the shader, so it is declared later and destroyed first.
    glslang::TShader shader(EShLangFragment);
    shader.setStrings(&source, 1);
    shader.setEntryPoint("main");
    shader.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    ASSERT_TRUE(shader.parse(GetDefaultResources(), 100, false, messages)) << shader.getInfoLog();
    glslang::TProgram program;
    program.addShader(&shader);
    ASSERT_TRUE(program.link(messages)) << program.getInfoLog();
    // The intermediate form is available only after a successful link.
    glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), spirv);
  }
  // A SPIR-V header is five words, so more than five means that instructions follow it.
  ASSERT_GT(spirv.size(), 5u);
  EXPECT_EQ(spirv[0], 0x07230203u);  // SPIR-V magic

  const char* broken = "float4 main() : COLOR0 { return undeclaredThing; }\n";
  glslang::TShader bad(EShLangFragment);
  bad.setStrings(&broken, 1);
  bad.setEntryPoint("main");
  bad.setEnvInput(glslang::EShSourceHlsl, EShLangFragment, glslang::EShClientVulkan, 100);
  bad.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
  bad.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
  EXPECT_FALSE(bad.parse(GetDefaultResources(), 100, false, messages));
  // The log must name the unknown identifier, which shows that parsing failed for the intended
  // reason.
  EXPECT_NE(std::string(bad.getInfoLog()).find("undeclaredThing"), std::string::npos);
  glslang::FinalizeProcess();
}

// ---- FreeType and libcurl ----

TEST(Dependencies, FreeTypeRendersAGlyphOfTheDejaVuFont) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  FT_Face face;
  ASSERT_EQ(FT_New_Face(lib, DM_DEJAVU_FONT, 0, &face), 0) << DM_DEJAVU_FONT;
  // A width of 0 means the same as the height, so this asks for 24 by 24 pixels.
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 24), 0);
  ASSERT_EQ(FT_Load_Char(face, 0x0416, FT_LOAD_RENDER), 0);  // Cyrillic Zhe
  EXPECT_GT(face->glyph->bitmap.width, 5u);
  EXPECT_GT(face->glyph->bitmap.rows, 5u);
  // The face belongs to the library and is released before it.
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

// The data has no terminating zero, so the length is passed along. Returning any count other than
// the one received would make curl abort the transfer.
size_t Collect(char* ptr, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(ptr, size * n);
  return size * n;
}

TEST(Dependencies, CurlEasyInterfaceFetchesALocalFile) {
  std::string path = testing::TempDir() + "curl-probe.txt";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello from disk", f);
    std::fclose(f);
  }
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  std::string body;
  std::string url = "file://" + path;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  // The call blocks until the transfer ends, so body is complete when it is compared.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(body, "hello from disk");
  curl_easy_cleanup(curl);
  curl_global_cleanup();
  std::remove(path.c_str());
}

}  // namespace
