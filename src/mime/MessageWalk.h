#pragma once

#include <functional>
#include <string>

class CMailBodyPart;
class CMailMessage;

// Receives one rendered piece of a message; answers false when it could not be delivered,
// which stops the walk.
using PieceSink = std::function<bool(const std::string& piece)>;

// Renders the body tree under `root` piece by piece, in wire order: the root's body (its
// header lines belong to the header block), then each child with its delimiter and header
// lines, body and children, then the root's closing delimiter. Each piece is rendered only
// when it is due, so a file is read when its part is sent. False when a file cannot be read
// or the sink refuses a piece.
bool WalkParts(const CMailBodyPart& root, const PieceSink& send);

// The body of the message as WalkMessage sends it after the header block and the empty line:
// the single-part body or the walk of the part tree. When a file cannot be read, its path is
// given in `unreadable` (if not null).
bool WalkBody(const CMailMessage& message, const PieceSink& send,
              std::string* unreadable = nullptr);

// The whole message as the sender puts it on the wire before its end-of-data sequence: the
// header block, the empty line, then the single-part body or the walk of the part tree.
bool WalkMessage(const CMailMessage& message, const PieceSink& send);

// WalkMessage collected into one text.
bool RenderMessage(const CMailMessage& message, std::string& wire);
