// Helpers shared by the test suites.
//
// in_fresh_process(scenario): runs `scenario` in a forked child process, so that the system's
// program-wide static variables start from their initial values, as at a real start. GoogleTest
// assertions inside the scenario work as usual: failures are printed by the child, which then
// exits with a nonzero status, and the parent records one failure naming the scenario. An
// exception escaping the scenario, or the child dying of a signal, fails it too.
//
//   TEST(Changebaud, Entries) {
//     for (const Case& c : cases) {
//       SCOPED_TRACE(c.name);
//       dorva::test::in_fresh_process([&] {
//         pc::VirtualPc pc;
//         ...
//         EXPECT_EQ(BAUD, c.expected);
//       });
//     }
//   }
//
// ctest already runs each discovered test in a process of its own; this is for several
// scenarios inside one test (a table of cases).
#pragma once

#include <functional>
#include <string_view>

namespace dorva::test {

void in_fresh_process(const std::function<void()>& scenario, std::string_view name = {});

}  // namespace dorva::test
