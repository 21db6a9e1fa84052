#include "host/dorva_board/audio_file.hpp"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "board/dsp_chain.hpp"
#include "board/filter_board.hpp"
#include "host/dorva_board/replacing_output.hpp"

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

// What is wrong with a sound file, in this program's words, with libsndfile's reason after it.
std::string sound_file_error(const std::string& path, bool writing, SNDFILE* file) {
  std::string what = "cannot write the sound file";
  if (!writing) {
    switch (sf_error(file)) {
      case SF_ERR_UNRECOGNISED_FORMAT:
        what = "not a sound file that can be read";
        break;
      case SF_ERR_MALFORMED_FILE:
        what = "a damaged sound file";
        break;
      case SF_ERR_UNSUPPORTED_ENCODING:
        what = "a sound encoding that cannot be read";
        break;
      default:
        what = "cannot read the sound file";
    }
  }
  return path + ": " + what + " (libsndfile: " + sf_strerror(file) + ")";
}

// A FIFO or a device: written to as it is, WAV unless its name asks for FLAC.
bool is_stream(const std::string& path) {
  struct stat s {};
  return ::stat(path.c_str(), &s) == 0 &&
         (S_ISFIFO(s.st_mode) || S_ISCHR(s.st_mode) || S_ISBLK(s.st_mode));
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
  if (is_stream(path)) return SF_FORMAT_WAV;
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

// Opens the input and checks that the output's name asks for a container; the message on
// failure.
std::string open_input(const FileFilterJob& job, OpenFiles& files) {
  files.in.reset(sf_open(job.in.c_str(), SFM_READ, &files.info));
  if (!files.in) return sound_file_error(job.in, false, nullptr);
  if (const std::string why = board::check_band_design(files.info.samplerate, job.cw_pitch_hz);
      !why.empty())
    return job.in + ": " + why;
  if (!output_container(job.out)) return job.out + ": the output is written as .wav or .flac";
  return {};
}

// Opens the output on `fd` (or by name when fd < 0) in the format the input and the name ask.
std::string open_output(const FileFilterJob& job, OpenFiles& files, int fd) {
  SF_INFO out_info{};
  out_info.samplerate = files.info.samplerate;
  out_info.channels = files.info.channels;
  out_info.format = output_format(*output_container(job.out), files.info);
  files.out.reset(fd >= 0 ? sf_open_fd(fd, SFM_WRITE, &out_info, SF_FALSE)
                          : sf_open(job.out.c_str(), SFM_WRITE, &out_info));
  if (!files.out) return sound_file_error(job.out, true, nullptr);
  // Past full scale a sample is held there, never wrapped round.
  sf_command(files.out.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  return {};
}

// Whether libsndfile found the input's data shorter than its header says (it then counts only
// what is there).
bool header_says_more(SNDFILE* in) {
  char log[8192] = {};
  sf_command(in, SFC_GET_LOG_INFO, log, sizeof log);
  return std::string_view(log).find("(should be ") != std::string_view::npos;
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

// How far the input has been taken: the frames filtered, whether its end was reached, and why
// writing failed (empty while it has not).
struct Progress {
  sf_count_t done = 0;
  bool ended = false;
  std::string error;
};

// Reads, filters and writes one block; false at the input's end or when writing failed.
bool pass_block(OpenFiles& files, ChannelPaths& paths, std::vector<float>& buf, std::size_t frames,
                Progress& progress) {
  const auto channels = static_cast<std::size_t>(files.info.channels);
  buf.resize(frames * channels);
  const sf_count_t got =
      sf_readf_float(files.in.get(), buf.data(), static_cast<sf_count_t>(frames));
  if (got <= 0) {
    progress.ended = true;
    return false;
  }
  progress.done += got;
  paths.process(buf.data(), static_cast<std::size_t>(got));
  if (sf_writef_float(files.out.get(), buf.data(), got) != got) {
    progress.error = std::string("cannot write all of the sound (libsndfile: ") +
                     sf_strerror(files.out.get()) + ")";
    return false;
  }
  return true;
}

// Closes both files; the message when the output could not be completed.
std::string close_files(OpenFiles& files, const std::string& write_error) {
  files.in.reset();
  const bool closed = !files.out || sf_close(files.out.release()) == 0;
  if (!write_error.empty()) return write_error;
  return closed ? std::string() : "could not be completed";
}

// Only when the input was read to its end: a run stopped by a write failure or by the program
// being asked to stop has not found out how long the input is.
void warn_if_short(const FileFilterJob& job, const OpenFiles& files, const Progress& progress) {
  const sf_count_t done = progress.done;
  if (!progress.ended) return;
  if (done < files.info.frames || header_says_more(files.in.get()))
    std::fprintf(stderr,
                 "dorva-board: %s: warning: shorter than its header says: filtered as far as it "
                 "goes (%lld frames)\n",
                 job.in.c_str(), static_cast<long long>(done));
}

}  // namespace

std::string check_file_job(const FileFilterJob& job) {
  OpenFiles files;
  return open_input(job, files);
}

int filter_file(const FileFilterJob& job, std::string_view commands, std::FILE* status) {
  OpenFiles files;
  std::string why = open_input(job, files);
  ReplacingOutput output(job.out);
  if (why.empty() && output.fd() < 0)
    why = job.out + ": cannot write the sound file (" + output.error() + ")";
  if (why.empty()) why = open_output(job, files, output.fd());
  if (!why.empty()) {
    std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
    return 1;
  }
  board::FilterBoard board;
  for (const char c : commands) board.receive(static_cast<std::uint8_t>(c));
  ChannelPaths paths(files.info.channels, {static_cast<double>(files.info.samplerate),
                                           job.cw_pitch_hz, job.noise_method});
  paths.start_in(board.state());
  std::vector<float> buf;
  Progress progress;
  while (pass_block(files, paths, buf, 4096, progress)) {
  }
  warn_if_short(job, files, progress);
  std::string error = close_files(files, progress.error);
  if (error.empty() && !output.commit()) error = output.error();
  if (!error.empty()) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", job.out.c_str(), error.c_str());
    return 1;
  }
  std::string line = board::FilterBoard::status_line(board.state());
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::fprintf(status, "%s\n", line.c_str());
  return 0;
}

struct PacedFile::Files {
  FileFilterJob job;
  OpenFiles files;
  std::unique_ptr<ChannelPaths> paths;
  std::vector<float> buf;
  Progress progress;
};

std::unique_ptr<PacedFile> PacedFile::open(const FileFilterJob& job) {
  auto f = std::make_unique<Files>();
  f->job = job;
  std::string why = open_input(job, f->files);
  if (why.empty()) why = open_output(job, f->files, -1);
  if (!why.empty()) {
    std::fprintf(stderr, "dorva-board: %s\n", why.c_str());
    return nullptr;
  }
  // The header follows every block, so that what has played is a whole file even if the
  // program is killed before the end.
  sf_command(f->files.out.get(), SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  f->paths = std::make_unique<ChannelPaths>(
      f->files.info.channels, board::ChainSettings{static_cast<double>(f->files.info.samplerate),
                                                   job.cw_pitch_hz, job.noise_method});
  return std::unique_ptr<PacedFile>(new PacedFile(std::move(f)));
}

PacedFile::PacedFile(std::unique_ptr<Files> files) : files_(std::move(files)) {}
PacedFile::~PacedFile() = default;

std::size_t PacedFile::block_frames() const {
  return static_cast<std::size_t>(files_->paths->fade_samples());
}

double PacedFile::rate() const {
  return files_->files.info.samplerate;
}

bool PacedFile::play_block(const board::BoardState& state) {
  Files& f = *files_;
  f.paths->set_state(state);
  return pass_block(f.files, *f.paths, f.buf, block_frames(), f.progress);
}

int PacedFile::finish() {
  Files& f = *files_;
  warn_if_short(f.job, f.files, f.progress);
  const std::string error = close_files(f.files, f.progress.error);
  if (!error.empty()) {
    std::fprintf(stderr, "dorva-board: %s: %s\n", f.job.out.c_str(), error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace host
