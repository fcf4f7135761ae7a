// The program's start, run by the WebKitGTK test host with a test page in place of the bar:
// what is asked beside the start rather than waited for reaches the bar all the same. Needs
// the test display and the sound server of scripts/test, whose microphone is its default source.
#include <gtest/gtest.h>

#include "driven_program.hpp"

namespace {

class Start : public testing::Test, protected DrivenProgram {
  protected:
    Start() : DrivenProgram("vexlo-start") {}

    void SetUp() override {
        prepare();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(start()) << "the page didn't start";
    }
    void TearDown() override { stop(HasFailure()); }
};

// Whether a microphone is there is asked from the first moment on and not waited for: the
// answer comes to the bar once it is there, before or after "ready".
TEST_F(Start, TheBarHearsThatAMicrophoneIsThere) {
    EXPECT_TRUE(eventually([&] {
        const auto view = drive("get_view");
        return view.is_object() && view.value("hasMic", false);
    }));
}

} // namespace
