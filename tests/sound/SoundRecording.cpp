// The wave-output configuration and the measurements of recordings.
#include "SoundRecording.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "TestSupport.h"

namespace dmsound {

namespace {

// Makes OpenAL Soft write its output to a wave file in the test prefix folder, then reads that
// file back and measures it. UseWaveOutput writes the configuration and sets the environment, and
// has to run before OpenAL reads either. ReadRecording parses the file into two float channels of
// equal length, and the span functions compute level and frequency from one such channel. The
// configuration and the reader agree on the file through RecordingPath.
std::string ConfigDir() {
  return dmtest::PrefixDir() + "/openal";
}

}  // namespace

std::string RecordingPath() {
  return ConfigDir() + "/recording.wav";
}

void UseWaveOutput() {
  // Set before the work starts, so a failed first attempt is not repeated either.
  static bool done = false;
  if (done) return;
  done = true;
  std::string dir = ConfigDir();
  // The quotes keep a path with spaces in one piece, and -p accepts a folder that already exists.
  std::string command = "mkdir -p '" + dir + "'";
  if (std::system(command.c_str()) != 0) return;
  std::ofstream conf(dir + "/alsoft.conf");
  conf << "[general]\ndrivers = wave\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n"
          "hrtf = false\noutput-limiter = false\ndither = false\n[wave]\nfile = "
       << RecordingPath() << "\n";
  // Flushes the text to disk before the variables below point OpenAL Soft at it.
  conf.close();
  setenv("ALSOFT_CONF", (dir + "/alsoft.conf").c_str(), 1);
  setenv("ALSOFT_DRIVERS", "wave", 1);
}

// Indexes right with the length of left, so both channels must be equally long, as ReadRecording
// leaves them. A sample exactly at the threshold does not count.
long Recording::FirstSound(float threshold) const {
  for (size_t i = 0; i < left.size(); ++i)
    if (std::fabs(left[i]) > threshold || std::fabs(right[i]) > threshold) return static_cast<long>(i);
  return -1;
}

long Recording::LastSound(float threshold) const {
  // Compares before it decrements, so the unsigned index gets down to 0 without wrapping and an
  // empty recording skips the loop.
  for (size_t i = left.size(); i-- > 0;)
    if (std::fabs(left[i]) > threshold || std::fabs(right[i]) > threshold) return static_cast<long>(i);
  return -1;
}

bool ReadRecording(Recording* out) {
  std::string bytes = dmtest::ReadFile(RecordingPath());
  // 44 bytes are the smallest usual header: 12 for RIFF and WAVE, 24 for the format chunk and 8
  // for the data chunk's header.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return false;
  // The cast to unsigned char comes first because a plain char may be signed, and a byte such as
  // 0x80 would then fill the upper bits with ones.
  auto u16 = [&](size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(bytes[at])) |
           (static_cast<unsigned>(static_cast<unsigned char>(bytes[at + 1])) << 8);
  };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  size_t at = 12;
  unsigned channels = 0, bits = 0;
  while (at + 8 <= bytes.size()) {
    std::string id = bytes.substr(at, 4);
    size_t size = u32(at + 4);
    if (id == "fmt ") {
      // Offsets count from the chunk's header, so 10 is two bytes into the format, just behind the
      // tag.
      channels = u16(at + 10);
      out->rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (id == "data") {
      // Also refuses a data chunk that comes before the format, since both values are still 0
      // then.
      if (channels != 2 || bits != 16) return false;
      // The writer fills in the size when it closes; a recording still open reads to the end of the file.
      size_t end = size ? std::min(bytes.size(), at + 8 + size) : bytes.size();
      out->left.clear();
      out->right.clear();
      // A partial frame at the end is dropped.
      for (size_t p = at + 8; p + 4 <= end; p += 4) {
        // The cast to int16_t restores the sign: 0x8000 becomes -32768 and so -1.0.
        out->left.push_back(static_cast<int16_t>(u16(p)) / 32768.0f);
        out->right.push_back(static_cast<int16_t>(u16(p + 2)) / 32768.0f);
      }
      return true;
    }
    // Steps over the header, the contents and the pad byte of an odd size: a size of 5 moves on by
    // 14.
    at += 8 + size + (size & 1);
  }
  return false;
}

// The span is clipped to the samples present and the mean taken over those; an empty span gives 0.
float Rms(const std::vector<float>& s, size_t from, size_t count) {
  double sum = 0.0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i, ++n) sum += static_cast<double>(s[i]) * s[i];
  return n ? static_cast<float>(std::sqrt(sum / n)) : 0.0f;
}

// Between n rising crossings lie n - 1 periods. Crossings at 10, 110 and 210 at 44100 Hz give 2 *
// 44100 / 200 = 441 Hz.
double ZeroCrossingFrequency(const std::vector<float>& s, size_t from, size_t count, unsigned rate) {
  long first = -1, last = -1, crossings = 0;
  for (size_t i = from + 1; i < from + count && i < s.size(); ++i) {
    if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
      if (first < 0) first = static_cast<long>(i);
      last = static_cast<long>(i);
      ++crossings;
    }
  }
  // One crossing spans no period, and last - first would be a division by zero.
  if (crossings < 2) return 0.0;
  return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

double GoertzelPower(const std::vector<float>& s, size_t from, size_t count, unsigned rate, double hz) {
  double w = 2.0 * M_PI * hz / rate, c = 2.0 * std::cos(w), s1 = 0.0, s2 = 0.0;
  size_t n = 0;
  for (size_t i = from; i < from + count && i < s.size(); ++i, ++n) {
    double s0 = s[i] + c * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  if (n == 0) return 0.0;
  // The squared magnitude follows from the last two filter states alone. Dividing by n squared
  // makes spans of different length comparable; a half-scale sine gives 0.0625.
  double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return power / (static_cast<double>(n) * n);
}

std::string SoundFile(const std::string& name) {
  return std::string(DM_SOUNDS_DIR) + "/" + name;
}

}  // namespace dmsound
