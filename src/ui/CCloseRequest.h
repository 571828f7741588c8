#pragma once

// What a progress view does with the user's close requests, apart from how it shows them: the
// one decision that the terminal, the plain and the dialog view share. A close request while
// no run is active closes the idle view. While the run is active an unconfirmed request (a
// key, the Abort button, the close box) asks the abort question first, a confirmed one (a
// termination signal, with nobody there to answer) needs no question. A "yes" or a confirmed
// request hands the run its one abort request; after that no request reaches the run again,
// and once the view's loop is over nothing does.
//
// The view feeds it each event with the run's running flag and its own enabled state (a
// disabled view takes no request) and carries out the action it answers. It does no I/O
// and keeps no time, so one table of event sequences tests it on every platform.
class CCloseRequest
{
public:
    enum class Event
    {
        Request,          // a close request that is to be confirmed first
        ConfirmedRequest, // a close request that needs no confirmation
        Interrupt,        // a confirmed request that, once the abort is under way, means "now"
        AnswerYes,        // the answer to the abort question: abort
        AnswerNo,         // the answer to the abort question: go on
        RunFinished,      // the view's loop is over
    };

    enum class Action
    {
        Ignore,          // nothing to do
        Ask,             // show the abort question
        Dismiss,         // take the question away; the run goes on
        Abort,           // hand the run its abort request and disable the view
        AlreadyAborting, // the abort request went to the run before; it is under way
        StopNow,         // end the process at once: the abort could not end the run
        CloseIdle,       // no run is active: end the view's loop
    };

    Action On(Event event, bool running, bool enabled);

    // The abort question is open: the view's input is its answer.
    bool IsAsking() const { return m_bAsking; }
    bool HasAborted() const { return m_bAborted; }

private:
    Action OnRequest(bool confirmed, bool running, bool enabled);
    Action OnAnswer(bool yes);

    bool m_bAsking = false;
    bool m_bAborted = false;
    bool m_bFinished = false;
};
