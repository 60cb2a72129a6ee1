// Our sound generator: writes the WAVE and Ogg Vorbis files the program and its tests use, the same bytes on
// every run (fixed signals, fixed stream serial numbers, no time stamps).
//
//   soundgen <folder>            the sound set (tones, steps, short clips)
//   soundgen --wav-seeds <dir>   fuzz seeds for the WAVE reader (valid and damaged files)
//   soundgen --ogg-seeds <dir>   fuzz seeds for the Ogg reader
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Interleaved samples in -1..1.
struct Signal {
  unsigned rate;
  unsigned channels;
  std::vector<float> samples;
  size_t Frames() const { return samples.size() / channels; }
};

// A sine tone of `seconds`, the same in every channel, with 5 ms ramps so it starts and ends without a click.
Signal Tone(unsigned rate, unsigned channels, double hz, double amplitude, double seconds,
            bool ramps = true) {
  Signal s{rate, channels, {}};
  size_t frames = static_cast<size_t>(seconds * rate + 0.5);
  size_t ramp = ramps ? rate / 200 : 0;
  s.samples.resize(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    double gain = 1.0;
    if (ramp && i < ramp) gain = static_cast<double>(i) / ramp;
    if (ramp && frames - 1 - i < ramp) gain = static_cast<double>(frames - 1 - i) / ramp;
    float v = static_cast<float>(amplitude * gain * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    for (unsigned c = 0; c < channels; ++c) s.samples[i * channels + c] = v;
  }
  return s;
}

// Steps of rising pitch: `count` tones of `seconds` each, 400 Hz, 500 Hz, ... one after another without a
// pause, the phase carried over so the joins are smooth.
Signal Steps(unsigned rate, unsigned channels, unsigned count, double seconds, double amplitude) {
  Signal s{rate, channels, {}};
  size_t per = static_cast<size_t>(seconds * rate + 0.5);
  s.samples.resize(per * count * channels);
  double phase = 0.0;
  for (unsigned k = 0; k < count; ++k) {
    double hz = 400.0 + 100.0 * k;
    for (size_t i = 0; i < per; ++i) {
      size_t frame = k * per + i;
      float v = static_cast<float>(amplitude * std::sin(phase));
      phase += 2.0 * kPi * hz / rate;
      if (phase > 2.0 * kPi) phase -= 2.0 * kPi;
      for (unsigned c = 0; c < channels; ++c) s.samples[frame * channels + c] = v;
    }
  }
  return s;
}

void Put16(std::string* out, unsigned v) {
  out->push_back(static_cast<char>(v & 0xFF));
  out->push_back(static_cast<char>((v >> 8) & 0xFF));
}
void Put32(std::string* out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

// A RIFF WAVE file of 8- or 16-bit PCM.
std::string Wave(const Signal& s, unsigned bits) {
  std::string data;
  for (float f : s.samples) {
    double v = std::max(-1.0, std::min(1.0, static_cast<double>(f)));
    if (bits == 8) {
      data.push_back(static_cast<char>(static_cast<int>(std::lround(v * 127.0)) + 128));
    } else {
      Put16(&data, static_cast<unsigned>(static_cast<int>(std::lround(v * 32767.0))) & 0xFFFF);
    }
  }
  unsigned block = s.channels * bits / 8;
  std::string out = "RIFF";
  Put32(&out, static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size() + (data.size() & 1)));
  out += "WAVEfmt ";
  Put32(&out, 16);
  Put16(&out, 1);
  Put16(&out, s.channels);
  Put32(&out, s.rate);
  Put32(&out, s.rate * block);
  Put16(&out, block);
  Put16(&out, bits);
  out += "data";
  Put32(&out, static_cast<uint32_t>(data.size()));
  out += data;
  if (data.size() & 1) out.push_back('\0');
  return out;
}

// An Ogg Vorbis file (quality `quality`, serial number `serial`).
std::string Vorbis(const Signal& s, float quality, int serial) {
  vorbis_info vi;
  vorbis_info_init(&vi);
  if (vorbis_encode_init_vbr(&vi, static_cast<long>(s.channels), static_cast<long>(s.rate), quality) != 0) {
    vorbis_info_clear(&vi);
    return std::string();
  }
  vorbis_comment vc;
  vorbis_comment_init(&vc);
  vorbis_comment_add_tag(&vc, "ENCODER", "soundgen");
  vorbis_dsp_state vd;
  vorbis_block vb;
  vorbis_analysis_init(&vd, &vi);
  vorbis_block_init(&vd, &vb);
  ogg_stream_state os;
  ogg_stream_init(&os, serial);
  std::string out;
  auto drain = [&](bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
      out.append(reinterpret_cast<const char*>(page.header), static_cast<size_t>(page.header_len));
      out.append(reinterpret_cast<const char*>(page.body), static_cast<size_t>(page.body_len));
    }
  };
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
  ogg_stream_packetin(&os, &header);
  ogg_stream_packetin(&os, &comments);
  ogg_stream_packetin(&os, &codebooks);
  drain(true);
  const size_t kBlock = 1024;
  size_t frames = s.Frames();
  for (size_t at = 0;;) {
    size_t n = std::min(kBlock, frames - at);
    if (n == 0) {
      vorbis_analysis_wrote(&vd, 0);  // the end of the stream
    } else {
      float** buffer = vorbis_analysis_buffer(&vd, static_cast<int>(n));
      for (size_t i = 0; i < n; ++i)
        for (unsigned c = 0; c < s.channels; ++c) buffer[c][i] = s.samples[(at + i) * s.channels + c];
      vorbis_analysis_wrote(&vd, static_cast<int>(n));
    }
    while (vorbis_analysis_blockout(&vd, &vb) == 1) {
      vorbis_analysis(&vb, nullptr);
      vorbis_bitrate_addblock(&vb);
      ogg_packet packet;
      while (vorbis_bitrate_flushpacket(&vd, &packet)) {
        ogg_stream_packetin(&os, &packet);
        drain(false);
      }
    }
    if (n == 0) break;
    at += n;
  }
  drain(true);
  ogg_stream_clear(&os);
  vorbis_block_clear(&vb);
  vorbis_dsp_clear(&vd);
  vorbis_comment_clear(&vc);
  vorbis_info_clear(&vi);
  return out;
}

bool Write(const std::string& folder, const std::string& name, const std::string& bytes) {
  if (bytes.empty()) {
    std::fprintf(stderr, "soundgen: nothing made for %s\n", name.c_str());
    return false;
  }
  std::string path = folder + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "soundgen: cannot write %s\n", path.c_str());
  return ok;
}

bool SoundSet(const std::string& dir) {
  bool ok = true;
  // Test tones: 1 kHz at half scale, mono and stereo; an 8-bit clip; a quiet tone.
  ok &= Write(dir, "tone_1k_mono.wav", Wave(Tone(44100, 1, 1000.0, 0.5, 1.0), 16));
  ok &= Write(dir, "tone_1k_stereo.wav", Wave(Tone(44100, 2, 1000.0, 0.5, 1.0), 16));
  ok &= Write(dir, "tone_440_8bit.wav", Wave(Tone(22050, 1, 440.0, 0.5, 0.5), 8));
  ok &= Write(dir, "tone_600_mono.ogg", Vorbis(Tone(22050, 1, 600.0, 0.5, 0.5), 0.4f, 1001));
  // Ten rising steps of 0.4 s: the streaming test hears each step once, in order, without a gap.
  ok &= Write(dir, "steps.ogg", Vorbis(Steps(44100, 2, 10, 0.4, 0.4), 0.4f, 1002));
  // Short music clips for the player's playlist.
  ok &= Write(dir, "clip_a.wav", Wave(Tone(22050, 2, 500.0, 0.4, 0.3), 16));
  ok &= Write(dir, "clip_b.ogg", Vorbis(Tone(22050, 2, 700.0, 0.4, 0.3), 0.4f, 1003));
  ok &= Write(dir, "clip_c.wav", Wave(Tone(22050, 2, 900.0, 0.4, 0.3), 16));
  return ok;
}

bool WavSeeds(const std::string& dir) {
  std::string good = Wave(Tone(8000, 1, 1000.0, 0.5, 0.02), 16);
  std::string stereo8 = Wave(Tone(8000, 2, 500.0, 0.5, 0.02), 8);
  std::string truncated = good.substr(0, good.size() / 2);
  std::string lying = good;
  lying[40] = '\x7F';  // the data chunk claims far more than is there
  lying[41] = '\x7F';
  std::string noFmt = good;
  std::memcpy(&noFmt[12], "junk", 4);
  std::string shortFmt = good;
  shortFmt[16] = 14;
  std::string extensible = good;
  extensible[20] = '\x02';  // a non-PCM tag: the extra-bytes count is read from the data behind
  bool ok = true;
  ok &= Write(dir, "pcm16", good);
  ok &= Write(dir, "pcm8-stereo", stereo8);
  ok &= Write(dir, "truncated", truncated);
  ok &= Write(dir, "lying-data", lying);
  ok &= Write(dir, "no-fmt", noFmt);
  ok &= Write(dir, "short-fmt", shortFmt);
  ok &= Write(dir, "non-pcm", extensible);
  return ok;
}

bool OggSeeds(const std::string& dir) {
  std::string good = Vorbis(Tone(8000, 1, 1000.0, 0.5, 0.05), 0.0f, 7);
  std::string stereo = Vorbis(Tone(11025, 2, 500.0, 0.5, 0.05), 0.0f, 8);
  std::string truncated = good.substr(0, good.size() * 2 / 3);
  std::string headers = good.substr(0, good.size() / 3);
  std::string flipped = good;
  for (size_t i = good.size() / 2; i < good.size(); i += 97)
    flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  bool ok = true;
  ok &= Write(dir, "mono", good);
  ok &= Write(dir, "stereo", stereo);
  ok &= Write(dir, "truncated", truncated);
  ok &= Write(dir, "headers-only", headers);
  ok &= Write(dir, "damaged", flipped);
  ok &= Write(dir, "chained", good + stereo);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return SoundSet(argv[1]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "--wav-seeds") == 0) return WavSeeds(argv[2]) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "--ogg-seeds") == 0) return OggSeeds(argv[2]) ? 0 : 1;
  std::fprintf(stderr, "usage: soundgen <folder> | --wav-seeds <folder> | --ogg-seeds <folder>\n");
  return 2;
}
