// How deep the sound dips when noise filtering is switched on or off while a tone plays (THRU,
// SSB, CW; and between SSB and CW with it on, whose noise filters delay differently):
// for tones from 300 Hz to 3 kHz every 50 Hz (CW: 500 to 900), the worst tone and the share of
// tones dipping more than 6 dB, by noise method, rate and switch. Prints JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <span>
#include <vector>

#include "board/dsp_chain.hpp"

namespace {

using board::BoardState;
using board::DspChain;
using board::Filter;

double rms(std::span<const float> s) {
  double p = 0;
  for (const float v : s) p += static_cast<double>(v) * v;
  return std::sqrt(p / static_cast<double>(s.size()));
}

// The deepest dip over the switch, in dB: over each period of the tone (the fewest whole
// periods that take 8 samples), every half, its level against the lesser of what the state
// before and the state after would each play there, alone and settled. Where either is 60 dB
// under the tone, or one 20 dB under the other (a fade through a residue of its own phase), there
// is nothing to dip under; 0 when nothing is left.
double dip_db(double rate, board::NoiseMethod method, const BoardState& from, const BoardState& to,
              double hz) {
  DspChain chain({rate, 700, method});
  DspChain before({rate, 700, method});
  DspChain after({rate, 700, method});
  chain.start_in(from);
  before.start_in(from);
  after.start_in(to);
  const auto block = static_cast<std::size_t>(chain.fade_samples());
  // At 0.15 s: over before the notch could take the tone for a carrier.
  const std::size_t at = block * static_cast<std::size_t>(0.15 * rate / static_cast<double>(block));
  const std::size_t n = at + static_cast<std::size_t>(0.25 * rate);
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = 0.5f *
           static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  std::vector<float> x_before = x;
  std::vector<float> x_after = x;
  for (std::size_t b = 0; b < n; b += block) {
    if (b == at) chain.set_state(to);
    const std::size_t len = std::min(block, n - b);
    chain.process(std::span<float>(x).subspan(b, len));
    before.process(std::span<float>(x_before).subspan(b, len));
    after.process(std::span<float>(x_after).subspan(b, len));
  }
  const auto w = static_cast<std::size_t>(std::lround(std::ceil(8 * hz / rate) * rate / hz));
  double deepest = 0;
  for (std::size_t first = at - w; first + w <= n; first += w / 2) {
    const double was = rms({x_before.data() + first, w});
    const double will_be = rms({x_after.data() + first, w});
    const double either = std::min(was, will_be);
    if (either < 1e-3 * 0.5 / std::numbers::sqrt2 || std::max(was, will_be) > 10 * either) continue;
    deepest = std::min(deepest, 20 * std::log10(rms({x.data() + first, w}) / either));
  }
  return deepest;
}

}  // namespace

int main() {
  struct Switch {
    const char* name;
    BoardState from;
    BoardState to;
  };
  const Switch switches[] = {
      {"thru_on", {0, Filter::thru, false}, {0, Filter::thru, true}},
      {"thru_off", {0, Filter::thru, true}, {0, Filter::thru, false}},
      {"ssb_on", {0, Filter::ssb, false}, {0, Filter::ssb, true}},
      {"ssb_off", {0, Filter::ssb, true}, {0, Filter::ssb, false}},
      {"ssb_on_to_cw_on", {0, Filter::ssb, true}, {0, Filter::cw, true}},
      {"cw_on", {0, Filter::cw, false}, {0, Filter::cw, true}},
      {"cw_off", {0, Filter::cw, true}, {0, Filter::cw, false}},
  };
  std::printf("{\n");
  bool first = true;
  for (const auto& [method_name, method] : {std::pair{"auto", board::NoiseMethod::by_mode},
                                            std::pair{"spectral", board::NoiseMethod::spectral}}) {
    for (const double rate : {48000.0, 8000.0}) {
      for (const Switch& s : switches) {
        const bool cw = s.to.filter == Filter::cw || s.from.filter == Filter::cw;
        double worst = 0;
        int deep = 0;
        int tones = 0;
        for (double hz = cw ? 500 : 300; hz <= (cw ? 900 : 3000); hz += 50, ++tones) {
          const double d = dip_db(rate, method, s.from, s.to, hz);
          worst = std::min(worst, d);
          deep += d < -6;
        }
        std::printf("%s  \"%s_%s_%d\": {\"worst_dip_db\": %.1f, \"share_over_6_db\": %.2f}",
                    first ? "" : ",\n", method_name, s.name, static_cast<int>(rate), worst,
                    static_cast<double>(deep) / tones);
        first = false;
      }
    }
  }
  std::printf("\n}\n");
  return 0;
}
