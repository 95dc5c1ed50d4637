// The sign-in side of a simulated world: a token the service accepts, and a host
// configuration folder from which cux reads that token and the world's targets.
#pragma once

#include <string>

#include "lib/world.h"
#include "sdk/result.h"

namespace sim {

// "Bearer " and a three-piece token whose middle piece (base64url, no padding)
// is a JSON object with the "email" claim. The last piece is random: the
// simulator compares whole tokens and never checks a signature.
sdk::Result<std::string> MakeToken(const std::string& email);

// Writes `folder`/config.json (a missing folder is created, owner only; an
// existing one keeps its mode) so that cux,
// with NUBIRA_CONFIG_HOME set to `folder`, is signed in to the world and targets
// its first resource group. An existing file is replaced whole.
sdk::Status WriteHostConfig(const World& world, const std::string& folder);

}  // namespace sim
