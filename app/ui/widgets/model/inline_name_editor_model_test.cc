/*
 * Drives an InlineNameEditorModel through scripted user steps and hand-made answers, then compares
 * what it shows. EditorRig gives the model a rename callback whose future the test completes
 * itself, so a case can stop while a rename is pending, fail it or let it succeed. The table test
 * turns a list of Action values into calls on the model and runs the virtual loop after each, so
 * that one step's effects are in before the next. The remaining tests look at the start of an
 * edit, the pencil, and an answer that comes after the editor is destroyed.
 */
#include "app/ui/widgets/model/inline_name_editor_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::ui {
namespace {

// An editor of "Savings" (at most 10 characters) whose renames wait for the
// test to answer them.
struct EditorRig {
  // Both callbacks capture this, so a rig must stay at the address where it was built.
  EditorRig()
      : editor("Savings", 10,
               [this](std::string name) {
                 renames.push_back(name);
                 // Each rename gets a Completer of its own: in "editing again after a failure" the
                 // second rename would otherwise receive the future already completed with "No".
                 answer = Completer<std::optional<std::string>>();
                 return answer.future();
               },
               [this](std::string error) { errors.push_back(std::move(error)); }) {}

  // Declared first, so the loop exists before the completer and the editor and is destroyed after
  // them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<std::string> renames;
  std::vector<std::string> errors;
  // The answer to the latest rename: a string is the error text of a failure, nullopt means
  // success.
  Completer<std::optional<std::string>> answer;
  // Declared last, so it is destroyed first, while the vectors and the completer its callbacks
  // write to still exist.
  InlineNameEditorModel editor;
};

enum class Step { edit, type, submit, focusLost, escape, fail, succeed, ownerShows, hover, unhover };

struct Action {
  Step step;
  // Read by type, fail and ownerShows; the other steps leave it empty.
  std::string text = {};
};

TEST(InlineNameEditorModel, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<Action> actions;
    std::vector<std::string> renames;
    std::vector<std::string> errors;
    // The name outside the field: typing "Rai" without submitting leaves it at "Savings".
    std::string shown;
    bool editing;
    // Stands for three expectations at once: a pending name, an opacity of 0.6 and the spinner.
    bool pending;
  };
  // The limit is 10 characters: "Holidays 2027" has 13 and is cut to "Holidays 2". " Rainy day "
  // has 11 with its spaces, yet the 9 of "Rainy day" arrive whole, whether the cut or the trimming
  // comes first. Success alone does not end a rename: it stays pending until the owner shows the
  // new name, and being shown "Savings" again does not count.
  const Case cases[] = {
      {"an empty field renames nothing", {{Step::edit}, {Step::type, ""}, {Step::submit}}, {}, {}, "Savings", false,
       false},
      {"spaces alone rename nothing", {{Step::edit}, {Step::type, "   "}, {Step::submit}}, {}, {}, "Savings", false,
       false},
      {"the same name with spaces renames nothing", {{Step::edit}, {Step::type, "  Savings "}, {Step::submit}}, {},
       {}, "Savings", false, false},
      {"submit renames and the new name waits dimmed",
       {{Step::edit}, {Step::type, " Rainy day "}, {Step::submit}}, {"Rainy day"}, {}, "Rainy day", false, true},
      {"typing beyond the limit is cut", {{Step::edit}, {Step::type, "Holidays 2027"}, {Step::submit}},
       {"Holidays 2"}, {}, "Holidays 2", false, true},
      {"a click while a rename is pending does nothing",
       {{Step::edit}, {Step::type, "Rainy"}, {Step::submit}, {Step::edit}, {Step::type, "Other"}, {Step::submit}},
       {"Rainy"}, {}, "Rainy", false, true},
      {"a failed rename shows the old name and passes the error",
       {{Step::edit}, {Step::type, "Rainy"}, {Step::submit}, {Step::fail, "Name taken"}}, {"Rainy"}, {"Name taken"},
       "Savings", false, false},
      {"a rename ends when the owner shows the name",
       {{Step::edit}, {Step::type, "Rainy"}, {Step::submit}, {Step::succeed}, {Step::ownerShows, "Rainy"}},
       {"Rainy"}, {}, "Rainy", false, false},
      {"a succeeded rename waits for the owner",
       {{Step::edit}, {Step::type, "Rainy"}, {Step::submit}, {Step::succeed}, {Step::ownerShows, "Savings"}},
       {"Rainy"}, {}, "Rainy", false, true},
      {"Escape then leaving renames nothing",
       {{Step::edit}, {Step::type, "Rainy"}, {Step::escape}, {Step::focusLost}}, {}, {}, "Savings", false, false},
      {"leaving the field renames", {{Step::edit}, {Step::type, "Rainy"}, {Step::focusLost}}, {"Rainy"}, {}, "Rainy",
       false, true},
      {"editing shows the field", {{Step::edit}, {Step::type, "Rai"}}, {}, {}, "Savings", true, false},
      {"editing again after a failure", {{Step::edit}, {Step::type, "Rainy"}, {Step::submit}, {Step::fail, "No"},
                                         {Step::edit}, {Step::type, "Sunny"}, {Step::submit}},
       {"Rainy", "Sunny"}, {"No"}, "Sunny", false, true},
  };
  for (const auto& c : cases) {
    EditorRig rig;
    for (const Action& a : c.actions) {
      switch (a.step) {
        case Step::edit:
          rig.editor.edit();
          break;
        case Step::type:
          rig.editor.setFieldText(a.text);
          break;
        case Step::submit:
          rig.editor.submit();
          break;
        case Step::focusLost:
          rig.editor.focusLost();
          break;
        case Step::escape:
          rig.editor.cancel();
          break;
        case Step::fail:
          // Completes the future of the latest rename, so a fail or succeed step belongs after a
          // step that started one.
          rig.answer.complete(a.text);
          break;
        case Step::succeed:
          rig.answer.complete(std::nullopt);
          break;
        case Step::ownerShows:
          rig.editor.setCurrentName(a.text);
          break;
        case Step::hover:
          rig.editor.setHovered(true);
          break;
        case Step::unhover:
          rig.editor.setHovered(false);
          break;
      }
      // Lets the model handle an answer before the next step; without it, the edit after a failure
      // could still find the rename pending.
      rig.loop->runUntilIdle();
    }
    EXPECT_EQ(rig.renames, c.renames) << c.name;
    EXPECT_EQ(rig.errors, c.errors) << c.name;
    EXPECT_EQ(rig.editor.shownName(), c.shown) << c.name;
    EXPECT_EQ(rig.editor.editing(), c.editing) << c.name;
    EXPECT_EQ(rig.editor.pendingName().has_value(), c.pending) << c.name;
    EXPECT_EQ(rig.editor.nameOpacity(), c.pending ? 0.6 : 1.0) << c.name;
    EXPECT_EQ(rig.editor.showsSpinner(), c.pending) << c.name;
  }
}

TEST(InlineNameEditorModel, EditStartsWithTheCurrentName) {
  EditorRig rig;
  EXPECT_TRUE(rig.editor.edit());
  EXPECT_EQ(rig.editor.fieldText(), "Savings");
  // False means that this call started no edit.
  EXPECT_FALSE(rig.editor.edit()) << "already editing";
}

TEST(InlineNameEditorModel, PencilShowsWhileHoveredAndNothingIsPending) {
  EditorRig rig;
  EXPECT_EQ(rig.editor.pencilTarget(), 0.0);
  rig.editor.setHovered(true);
  EXPECT_EQ(rig.editor.pencilTarget(), 1.0);
  EXPECT_TRUE(rig.editor.textCursor());
  // The pointer still hovers from here on, so the pencil's 0.0 below comes from the pending rename
  // alone.
  rig.editor.edit();
  rig.editor.setFieldText("Rainy");
  rig.editor.submit();
  EXPECT_EQ(rig.editor.pencilTarget(), 0.0) << "the spinner takes the pencil's place";
  EXPECT_FALSE(rig.editor.textCursor()) << "the plain arrow while pending";
}

TEST(InlineNameEditorModel, AnAnswerAfterTheEditorWentChangesNothing) {
  auto loop = EventLoop::createVirtual();
  Completer<std::optional<std::string>> answer;
  std::vector<std::string> errors;
  auto editor = std::make_unique<InlineNameEditorModel>(
      "Savings", 40, [&answer](std::string) { return answer.future(); },
      [&errors](std::string e) { errors.push_back(e); });
  editor->edit();
  editor->setFieldText("Rainy");
  editor->submit();
  editor.reset();
  // An error rather than nullopt, because a handled error would show up in errors, while a handled
  // success would leave no trace for the test to see.
  answer.complete(std::string("late"));
  loop->runUntilIdle();
  EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace qm::ui
