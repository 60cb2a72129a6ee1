// OpenAL Soft's wave-file output as the sound card of the sound tests, and measurements of what it wrote.
#pragma once

#include <string>
#include <vector>

namespace dmsound {

// Points OpenAL Soft at a configuration of ours (wave-file output, 44100 Hz 16-bit stereo, no HRTF, no
// limiter, no dither). Call before the first OpenAL call of the process; later calls do nothing.
void UseWaveOutput();
// The file the wave output writes; it is written anew each time an output device opens.
std::string RecordingPath();

// A finished recording: 16-bit stereo frames.
struct Recording {
  unsigned rate = 0;
  std::vector<float> left, right;  // -1..1
  // The first frame where either channel exceeds `threshold`; -1 when none.
  long FirstSound(float threshold = 0.01f) const;
  // The last frame where either channel exceeds `threshold`; -1 when none.
  long LastSound(float threshold = 0.01f) const;
};
// Reads the recording; false when it is missing or not 16-bit stereo.
bool ReadRecording(Recording* out);

float Rms(const std::vector<float>& s, size_t from, size_t count);
// Frequency from the rising zero crossings in the span.
double ZeroCrossingFrequency(const std::vector<float>& s, size_t from, size_t count, unsigned rate);
// Power of one frequency in the span (Goertzel), normalised so a full-scale sine gives 0.25.
double GoertzelPower(const std::vector<float>& s, size_t from, size_t count, unsigned rate, double hz);

// Folder of the generated sounds.
std::string SoundFile(const std::string& name);

}  // namespace dmsound
