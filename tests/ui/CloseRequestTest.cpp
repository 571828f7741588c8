#include <gtest/gtest.h>

#include <vector>

#include "ui/CCloseRequest.h"

namespace
{

using Event = CCloseRequest::Event;
using Action = CCloseRequest::Action;

// One event as the view feeds it, with the run's running flag and the view's enabled state,
// and what the machine must answer and whether the question is open afterwards.
struct Step
{
    Event event;
    bool running;
    bool enabled;
    Action expected;
    bool askingAfter;
};

struct SequenceCase
{
    const char* name;
    std::vector<Step> steps;
};

constexpr bool kRunning = true;
constexpr bool kIdle = false;
constexpr bool kEnabled = true;
constexpr bool kDisabled = false;

TEST(CloseRequest, EventSequences)
{
    const SequenceCase cases[] = {
        {"a request while no run is active closes the view",
         {{Event::Request, kIdle, kEnabled, Action::CloseIdle, false}}},
        {"yes aborts once, later requests find the abort under way",
         {{Event::Request, kRunning, kEnabled, Action::Ask, true},
          {Event::AnswerYes, kRunning, kEnabled, Action::Abort, false},
          {Event::Request, kRunning, kDisabled, Action::AlreadyAborting, false},
          {Event::ConfirmedRequest, kRunning, kDisabled, Action::AlreadyAborting, false},
          {Event::Request, kIdle, kDisabled, Action::CloseIdle, false}}},
        {"no goes on; a late yes finds the question closed; the next request asks again",
         {{Event::Request, kRunning, kEnabled, Action::Ask, true},
          {Event::AnswerNo, kRunning, kEnabled, Action::Dismiss, false},
          {Event::AnswerYes, kRunning, kEnabled, Action::Ignore, false},
          {Event::Request, kRunning, kEnabled, Action::Ask, true}}},
        {"while asking only the answer counts, but a confirmed request aborts",
         {{Event::Request, kRunning, kEnabled, Action::Ask, true},
          {Event::Request, kRunning, kEnabled, Action::Ignore, true},
          {Event::Request, kIdle, kEnabled, Action::Ignore, true},
          {Event::ConfirmedRequest, kRunning, kEnabled, Action::Abort, false},
          {Event::AnswerYes, kRunning, kDisabled, Action::Ignore, false}}},
        {"a confirmed request while asking and idle closes the view",
         {{Event::Request, kRunning, kEnabled, Action::Ask, true},
          {Event::ConfirmedRequest, kIdle, kEnabled, Action::CloseIdle, true}}},
        {"a confirmed request aborts without a question",
         {{Event::ConfirmedRequest, kRunning, kEnabled, Action::Abort, false},
          {Event::ConfirmedRequest, kRunning, kDisabled, Action::AlreadyAborting, false},
          {Event::ConfirmedRequest, kIdle, kDisabled, Action::CloseIdle, false}}},
        {"an interrupt aborts, a second one stops at once, even as the run ends",
         {{Event::Interrupt, kRunning, kEnabled, Action::Abort, false},
          {Event::ConfirmedRequest, kRunning, kDisabled, Action::AlreadyAborting, false},
          {Event::Interrupt, kRunning, kDisabled, Action::StopNow, false},
          {Event::Interrupt, kIdle, kDisabled, Action::StopNow, false}}},
        {"an interrupt before any abort is a confirmed request",
         {{Event::Interrupt, kIdle, kEnabled, Action::CloseIdle, false},
          {Event::Interrupt, kRunning, kDisabled, Action::Ignore, false}}},
        {"a disabled view takes no request while the run is active",
         {{Event::Request, kRunning, kDisabled, Action::Ignore, false},
          {Event::ConfirmedRequest, kRunning, kDisabled, Action::Ignore, false},
          {Event::Request, kIdle, kDisabled, Action::CloseIdle, false}}},
        {"a run that ends while the question is open leaves nothing to stop",
         {{Event::Request, kRunning, kEnabled, Action::Ask, true},
          {Event::RunFinished, kIdle, kDisabled, Action::Ignore, false},
          {Event::AnswerYes, kIdle, kDisabled, Action::Ignore, false},
          {Event::Request, kIdle, kEnabled, Action::Ignore, false},
          {Event::Interrupt, kIdle, kEnabled, Action::Ignore, false}}},
        {"an answer without a question is nothing",
         {{Event::AnswerYes, kRunning, kEnabled, Action::Ignore, false},
          {Event::AnswerNo, kRunning, kEnabled, Action::Ignore, false},
          {Event::Request, kRunning, kEnabled, Action::Ask, true}}},
    };
    for (const SequenceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CCloseRequest machine;
        int aborts = 0;
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& step = c.steps[i];
            const Action action = machine.On(step.event, step.running, step.enabled);
            EXPECT_EQ(action, step.expected) << "step " << i;
            EXPECT_EQ(machine.IsAsking(), step.askingAfter) << "step " << i;
            aborts += action == Action::Abort ? 1 : 0;
        }
        // Whatever happens, the run is asked to abort at most once.
        EXPECT_LE(aborts, 1);
        EXPECT_EQ(machine.HasAborted(), aborts == 1);
    }
}

} // namespace
