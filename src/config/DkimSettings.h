#pragma once

#include <optional>
#include <string>

#include "config/ListInfo.h"

// Reads the [DKIM] keys (each given as written, or nothing when missing) into `info`, whose
// file path and EMAIL are already read, and loads the key. With none of the keys nothing is
// signed. Every value that is not one of the accepted forms adds a text to
// `info.m_invalidSettings` and leaves the key unset, so that nothing goes out unsigned by
// mistake:
// - DOMAIN, SELECTOR and KEYFILE go together: one of them given asks for all three.
// - DOMAIN: a domain name, the domain of the list's EMAIL or a parent of it (RFC 7489 section
//   3.1.1: a signature only counts for the From domain when it aligns).
// - SELECTOR: a domain name's labels (RFC 6376 section 3.1).
// - KEYFILE: a PEM private key file, relative to the list folder or absolute; RSA of at least
//   kMinDkimRsaBits bits, or Ed25519 where the system can sign with it.
void ReadDkimSettings(const std::optional<std::string>& domain,
                      const std::optional<std::string>& selector,
                      const std::optional<std::string>& keyFile, ListInfo& info);

// RFC 8301 section 3.2: signers must use RSA keys of at least 1024 bits.
inline constexpr int kMinDkimRsaBits = 1024;
