/*
 * Checks the window frame rules as tables of plain values: the working size for a screen, the
 * choice of the main frame, the reading of a channel call and the stored text of a frame. Each
 * table test walks its cases in a loop and puts the case into the failure message, so one failing
 * row does not hide the rest. The channel cases build their arguments with two small map helpers.
 * No window or screen is needed, and the tests share no state.
 */
#include "app/ui/shell/model/window_frames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qm::ui {
namespace {

// The rows reach both ends of each range: 1440 wide gives 1296, cut to 1280, while 1024 gives
// 921.6, raised to 960. Without a screen, 1280 by 820 is taken, which gives 1152 by 656.
TEST(WindowFramesTest, MainWindowSizeFromTheScreen) {
  struct Case {
    std::optional<FrameSize> screen;
    FrameSize expected;
  };
  const Case cases[] = {
      {FrameSize{1440, 900}, {1280, 720}},  {FrameSize{1024, 640}, {960, 600}},
      {FrameSize{2560, 1600}, {1280, 820}}, {FrameSize{1280, 720}, {1152, 600}},
      {std::nullopt, {1152, 656}},
  };
  for (const auto& c : cases) {
    const FrameSize got = mainWindowSize(c.screen);
    const std::string name = c.screen ? std::to_string(c.screen->width) + "x" + std::to_string(c.screen->height)
                                      : std::string("no screen");
    // 0.9 and 0.8 have no exact binary form, so the products are compared with a tolerance of a
    // few units in the last place.
    EXPECT_DOUBLE_EQ(got.width, c.expected.width) << name;
    EXPECT_DOUBLE_EQ(got.height, c.expected.height) << name;
  }
}

// Centring 1280 by 720 on 960, 540 gives x = 960 - 640 = 320 and y = 540 - 360 = 180. The saved
// frame at 2500 has its centre at x = 3000, past the 1920 wide screen, so it falls back to that
// same result.
TEST(WindowFramesTest, FrameChoiceAsATable) {
  const FrameRect big{0, 0, 1920, 1080};
  const FrameRect small{0, 0, 1024, 700};
  const FrameRect startup{720, 415, 480, 250};  // centre 960, 540
  struct Case {
    const char* name;
    std::optional<SavedFrame> saved;
    FrameSize requested;
    std::vector<FrameRect> screens;
    FrameRect windowScreen;
    bool canPlace;
    GrowResult expected;
  };
  const Case cases[] = {
      {"a saved frame wins whatever the request", SavedFrame{{100, 80, 1000, 700}, false}, {1280, 720}, {big}, big,
       true, {{100, 80, 1000, 700}, false, true}},
      {"a saved maximised frame stays maximised", SavedFrame{{100, 80, 1000, 700}, true}, {1280, 720}, {big}, big,
       true, {{100, 80, 1000, 700}, true, true}},
      {"none: centred on the start-up centre", std::nullopt, {1280, 720}, {big}, big, true,
       {{320, 180, 1280, 720}, false, true}},
      {"constrained to a smaller screen", std::nullopt, {1280, 820}, {small}, small, true,
       {{0, 0, 1024, 700}, false, true}},
      {"a saved frame on a screen that is gone", SavedFrame{{2500, 100, 1000, 700}, false}, {1280, 720}, {big}, big,
       true, {{320, 180, 1280, 720}, false, true}},
      {"size only on Wayland", SavedFrame{{100, 80, 1000, 700}, false}, {1280, 720}, {big}, big, false,
       {{100, 80, 1000, 700}, false, false}},
  };
  for (const auto& c : cases) {
    // Filled by position, so the order here must follow the order of the fields in GrowInput.
    GrowInput input{startup, c.saved, c.requested, c.screens, c.windowScreen, c.canPlace};
    const GrowResult got = chooseMainFrame(input);
    EXPECT_EQ(got.frame, c.expected.frame) << c.name;
    EXPECT_EQ(got.maximised, c.expected.maximised) << c.name;
    EXPECT_EQ(got.applyPosition, c.expected.applyPosition) << c.name;
  }
}

Value mapOf(std::initializer_list<std::pair<std::string, Value>> entries) {
  ValueMapBuilder builder;
  for (const auto& [key, value] : entries) builder.set(key, value);
  return std::move(builder).buildValue();
}

Value sizeMap(Value width, Value height) { return mapOf({{"width", width}, {"height", height}}); }

TEST(WindowFramesTest, ChannelCallsAsATable) {
  // NaN compares false with everything, so a test for zero or less does not catch it; it needs a
  // check of its own.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::string method;
    Value arguments;
    std::optional<FrameSize> expected;
  };
  const Case cases[] = {
      {"the call", "growToMainFrame", sizeMap(Value(1280.0), Value(720.0)), FrameSize{1280, 720}},
      {"whole numbers", "growToMainFrame", sizeMap(Value(std::int64_t{1152}), Value(std::int64_t{656})),
       FrameSize{1152, 656}},
      {"an extra numeric key", "growToMainFrame",
       mapOf({{"width", Value(1000.0)}, {"height", Value(700.0)}, {"scale", Value(2.0)}}),
       FrameSize{1000, 700}},
      {"no arguments", "growToMainFrame", Value(), std::nullopt},
      {"a list", "growToMainFrame", Value::list({Value(1280.0), Value(720.0)}), std::nullopt},
      {"only width", "growToMainFrame", mapOf({{"width", Value(1280.0)}}), std::nullopt},
      {"width as text", "growToMainFrame", sizeMap(Value(std::string("1280")), Value(720.0)), std::nullopt},
      {"the method in other case", "GrowToMainFrame", sizeMap(Value(1280.0), Value(720.0)), std::nullopt},
      {"another method", "close", sizeMap(Value(1280.0), Value(720.0)), std::nullopt},
      {"zero", "growToMainFrame", sizeMap(Value(0.0), Value(720.0)), std::nullopt},
      {"negative", "growToMainFrame", sizeMap(Value(1280.0), Value(-1.0)), std::nullopt},
      {"NaN", "growToMainFrame", sizeMap(Value(nan), Value(720.0)), std::nullopt},
  };
  for (const auto& c : cases) {
    // Two empty optionals are equal and an empty one never equals a size, so this one comparison
    // covers both refused and accepted calls.
    EXPECT_EQ(growRequest(c.method, c.arguments), c.expected) << c.name;
  }
}

TEST(WindowFramesTest, SavedFrameText) {
  const SavedFrame saved{{-100, 40, 1280, 720}, true};
  EXPECT_EQ(savedFrameText(saved), "-100,40,1280,720,1");
  auto back = parseSavedFrame(savedFrameText(saved));
  // Stops the test here when nothing was parsed, since the lines below dereference the result.
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->frame, saved.frame);
  EXPECT_TRUE(back->maximised);
  // Among these are a missing flag, a flag other than 0 or 1, a zero width, a negative height, a
  // trailing comma and an empty field. A negative x, as in the frame above, is valid.
  for (const char* bad : {"", "1,2,3,4", "1,2,3,4,5", "1,2,0,4,0", "1,2,3,-4,0", "a,2,3,4,0", "1,2,3,4,0,", "1,,3,4,0"}) {
    EXPECT_FALSE(parseSavedFrame(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace qm::ui
