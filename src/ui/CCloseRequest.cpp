#include "ui/CCloseRequest.h"

CCloseRequest::Action CCloseRequest::On(Event event, bool running, bool enabled)
{
    if (m_bFinished)
        return Action::Ignore;
    switch (event)
    {
    case Event::Request:
        return OnRequest(false, running, enabled);
    case Event::ConfirmedRequest:
        return OnRequest(true, running, enabled);
    case Event::Interrupt:
        // After the abort request a run held by something the abort cannot cut (a locked
        // member table) ends at once; every file of the job is whole at any moment.
        if (m_bAborted)
            return Action::StopNow;
        return OnRequest(true, running, enabled);
    case Event::AnswerYes:
        return OnAnswer(true);
    case Event::AnswerNo:
        return OnAnswer(false);
    case Event::RunFinished:
        m_bFinished = true;
        m_bAsking = false;
        return Action::Ignore;
    }
    return Action::Ignore;
}

CCloseRequest::Action CCloseRequest::OnRequest(bool confirmed, bool running, bool enabled)
{
    // While the question is open only its answer counts; a confirmed request does not wait
    // for one.
    if (m_bAsking && !confirmed)
        return Action::Ignore;
    if (!running)
        return Action::CloseIdle;
    if (m_bAborted)
        return Action::AlreadyAborting;
    if (!enabled)
        return Action::Ignore;
    if (!confirmed)
    {
        m_bAsking = true;
        return Action::Ask;
    }
    m_bAsking = false;
    m_bAborted = true;
    return Action::Abort;
}

CCloseRequest::Action CCloseRequest::OnAnswer(bool yes)
{
    if (!m_bAsking)
        return Action::Ignore;
    m_bAsking = false;
    if (!yes)
        return Action::Dismiss;
    // A run that ended while the question was open has nothing left to stop (RunFinished).
    m_bAborted = true;
    return Action::Abort;
}
