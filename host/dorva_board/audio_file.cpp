#include "host/dorva_board/audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "board/dsp_chain.hpp"
#include "board/filter_board.hpp"
#include "host/loop/host_clock.hpp"

namespace host {

namespace {

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};
using SoundFile = std::unique_ptr<SNDFILE, SndfileCloser>;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// The container the output's name asks for, or nothing.
std::optional<int> output_container(const std::string& path) {
  const std::string name = lower(path);
  const auto ends = [&](std::string_view tail) {
    return name.size() >= tail.size() &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
  };
  if (ends(".wav")) return SF_FORMAT_WAV;
  if (ends(".flac")) return SF_FORMAT_FLAC;
  return std::nullopt;
}

// The output's format: the container by name, the input's sample format where it fits.
int output_format(int container, const SF_INFO& in_info) {
  SF_INFO probe = in_info;
  probe.format = container | (in_info.format & SF_FORMAT_SUBMASK);
  if (sf_format_check(&probe)) return probe.format;
  return container | (container == SF_FORMAT_FLAC ? SF_FORMAT_PCM_24 : SF_FORMAT_PCM_16);
}

struct OpenFiles {
  SoundFile in;
  SoundFile out;
  SF_INFO info{};
};

// Opens both files; the message on failure.
std::string open_files(const FileFilterJob& job, OpenFiles& files, bool open_output) {
  files.in.reset(sf_open(job.in.c_str(), SFM_READ, &files.info));
  if (!files.in) return job.in + ": " + sf_strerror(nullptr);
  if (const std::string why = board::check_band_design(files.info.samplerate, job.cw_pitch_hz);
      !why.empty())
    return job.in + ": " + why;
  const auto container = output_container(job.out);
  if (!container) return job.out + ": the output is written as .wav or .flac";
  if (!open_output) return {};
  SF_INFO out_info{};
  out_info.samplerate = files.info.samplerate;
  out_info.channels = files.info.channels;
  out_info.format = output_format(*container, files.info);
  files.out.reset(sf_open(job.out.c_str(), SFM_WRITE, &out_info));
  if (!files.out) return job.out + ": " + sf_strerror(nullptr);
  // Past full scale a sample is held there, never wrapped round.
  sf_command(files.out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return {};
}

// One sound path per channel, and the interleaving between them and the file.
class ChannelPaths {
 public:
  ChannelPaths(int channels, const board::ChainSettings& settings)
      : channels_(static_cast<std::size_t>(channels)) {
    for (std::size_t c = 0; c < channels_; ++c)
      paths_.push_back(std::make_unique<board::DspChain>(settings));
  }

  void set_state(const board::BoardState& state) {
    for (auto& p : paths_) p->set_state(state);
  }
  void start_in(const board::BoardState& state) {
    for (auto& p : paths_) p->start_in(state);
  }

  // Filters `frames` interleaved frames in place.
  void process(float* interleaved, std::size_t frames) {
    if (channels_ == 1) {
      paths_[0]->process({interleaved, frames});
      return;
    }
    one_.resize(frames);
    for (std::size_t c = 0; c < channels_; ++c) {
      for (std::size_t i = 0; i < frames; ++i) one_[i] = interleaved[i * channels_ + c];
      paths_[c]->process(one_);
      for (std::size_t i = 0; i < frames; ++i) interleaved[i * channels_ + c] = one_[i];
    }
  }

  int fade_samples() const { return paths_[0]->fade_samples(); }

 private:
  std::size_t channels_;
  std::vector<std::unique_ptr<board::DspChain>> paths_;
  std::vector<float> one_;
};

// Reads, filters and writes one block; false at the input's end. `error` is set when writing
// failed.
bool pass_block(OpenFiles& files, ChannelPaths& paths, std::vector<float>& buf, std::size_t frames,
                std::string& error) {
  const auto channels = static_cast<std::size_t>(files.info.channels);
  buf.resize(frames * channels);
  const sf_count_t got =
      sf_readf_float(files.in.get(), buf.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) return false;
  paths.process(buf.data(), static_cast<std::size_t>(got));
  if (sf_writef_float(files.out.get(), buf.data(), got) != got) {
    error = sf_strerror(files.out.get());
    return false;
  }
  return true;
}

int finish(OpenFiles& files, const FileFilterJob& job, const std::string& write_error) {
  files.in.reset();
  if (files.out && sf_close(files.out.release()) != 0 && write_error.empty()) {
    std::fprintf(stderr, "dorva-board: %s: could not be completed\n", job.out.c_str());
    return 1;
  }
  if (!write_error.empty()) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", job.out.c_str(), write_error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

std::string check_file_job(const FileFilterJob& job) {
  OpenFiles files;
  return open_files(job, files, false);
}

int filter_file(const FileFilterJob& job, std::string_view commands, std::FILE* status) {
  OpenFiles files;
  if (const std::string why = open_files(job, files, true); !why.empty()) {
    std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
    return 1;
  }
  board::FilterBoard board;
  for (const char c : commands) board.receive(static_cast<std::uint8_t>(c));
  ChannelPaths paths(files.info.channels, {static_cast<double>(files.info.samplerate),
                                           job.cw_pitch_hz, job.noise_method});
  paths.start_in(board.state());
  std::vector<float> buf;
  std::string error;
  while (pass_block(files, paths, buf, 4096, error)) {
  }
  const int rc = finish(files, job, error);
  if (rc == 0) {
    std::string line = board::FilterBoard::status_line(board.state());
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    std::fprintf(status, "%s\n", line.c_str());
  }
  return rc;
}

int play_file_paced(const FileFilterJob& job, const SharedBoardState& state,
                    const std::atomic<bool>& stop) {
  OpenFiles files;
  if (const std::string why = open_files(job, files, true); !why.empty()) {
    std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
    return 1;
  }
  // The header follows every block, so that what has played is a whole file even if the
  // program is killed before the end.
  sf_command(files.out.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  ChannelPaths paths(files.info.channels, {static_cast<double>(files.info.samplerate),
                                           job.cw_pitch_hz, job.noise_method});
  const auto block = static_cast<std::size_t>(paths.fade_samples());
  const double rate = files.info.samplerate;
  std::vector<float> buf;
  std::string error;
  // Block k holds the input from k * block on; it is taken when its last sample would have
  // arrived from a capture device, with the state the line has left at that instant.
  const SteadyHostClock clock;
  const auto started = clock.now();
  for (std::uint64_t done = 0; !stop.load(std::memory_order_relaxed); done += block) {
    const auto due =
        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(static_cast<double>(done + block) / rate));
    std::this_thread::sleep_until(due);
    paths.set_state(state.load());
    if (!pass_block(files, paths, buf, block, error)) break;
  }
  return finish(files, job, error);
}

}  // namespace host
