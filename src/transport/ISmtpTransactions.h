#pragma once

// The members' transactions over an open SMTP session, as the send run's adapter calls them.
// Behind it, one way per kind of connection: one command at a time (CLockStepTransactions),
// a command group per transaction with the next envelope behind the text (CPipelinedGroup,
// RFC 2920), or a window of whole transactions in flight (CWindowTransactions, RFC 2920 with
// the BDAT chunks of RFC 3030), whose owed replies CTransactionWindow matches to the commands
// they answer. Each outcome comes from the transaction's own replies only.

#include <cstddef>
#include <string>

#include "transport/CTransactionWindow.h"

class CMailMessage;

class ISmtpTransactions
{
public:
    using Verdict = CTransactionWindow::Verdict;

    virtual ~ISmtpTransactions() = default;

    // One mail transaction, its verdict read before the call returns. On failure the last
    // response names why and the connection stays open; the caller closes it.
    virtual bool SendMessage(CMailMessage& message) = 0;
    // One mail transaction on a pipelining connection: its envelope (MAIL, every RCPT, DATA)
    // goes out as one group unless it already followed the previous message, and `next`'s
    // envelope, when given, follows this message's end-of-data mark in the same write (RFC 2920
    // section 3.1), so the next transaction costs no round trip of its own. EnvelopeAhead then
    // tells whether it went out; the next call must be for that message. Whenever the server
    // could be left ready to take message text for a transaction that must not be completed,
    // the connection is dropped without another byte (no end-of-data mark, no QUIT), which
    // aborts that transaction at the server (RFC 5321 section 3.8).
    virtual bool SendMessage(CMailMessage& message, const CMailMessage* next) = 0;
    // Whether the last SendMessage found the connection ended by the server before any reply to
    // its MAIL FROM, on a connection that had carried a transaction before (a server that
    // closes idle connections): nothing of the message reached the server, and it may go
    // again on a new connection.
    virtual bool LostBetweenTransactions() const = 0;
    // Whether the connection sends command groups: the settings ask for it and the server's
    // EHLO reply announced PIPELINING.
    virtual bool Pipelines() const = 0;
    // Whether the envelope of the message after the last one sent is on its way.
    virtual bool EnvelopeAhead() const = 0;

    // The transactions the connection may keep in flight (see Submit): the settings' window
    // when the server announced PIPELINING and CHUNKING, else 1.
    virtual int Window() const = 0;
    // What the server did not announce of what a window needs ("CHUNKING", "PIPELINING and
    // CHUNKING"); empty when it announced both or the settings ask for no window.
    virtual std::string MissingForWindow() const = 0;
    // Puts one transaction in flight without waiting for a reply (see CWindowTransactions).
    virtual bool Submit(CMailMessage& message) = 0;
    // Reads replies until the oldest transaction in flight has its verdict (see
    // CWindowTransactions).
    virtual bool Collect(Verdict& verdict) = 0;
    // Transactions in flight whose verdict is not collected yet.
    virtual std::size_t InFlight() const = 0;
};
