#pragma once

#include <cstdint>

class CMailMessage;

// The size of a message as the SIZE extension counts it (RFC 1870 section 4): its octets as
// they go on the wire, CR LF pairs included, but without the dots that transparency doubles
// (RFC 5321 section 4.5.2) and without the end-of-data mark's dot (the line end that the mark
// adds to a text whose last line has none counts). The message is walked as it will
// be sent, but nothing is kept: a file body comes from the run's cache as it is, so a large
// attachment is not encoded again to be measured. False when a file of the message cannot be
// read.
bool MessageSize(const CMailMessage& message, std::uint64_t& octets);
