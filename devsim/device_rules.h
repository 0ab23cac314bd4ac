// What the simulated device answers: its rules (MATCH=>REPLY, see --help), the replies
// they play and the commands taken from a link's inbox.
#pragma once

#include <string>

#include "sim_link.h"

// Adds one rule given as MATCH=>REPLY. False when it is not one.
bool AddRule(const std::string& text);

// Adds the rules of a file, one a line (# starts a comment). False when it cannot be read
// or holds a bad rule (said on standard error).
bool LoadRules(const char* path);

// The line end of say: items: "cr", "lf", "crlf" or "none".
void SetLineEnd(const std::string& name);

// Takes the commands that the link's inbox holds and answers them.
void ServeInbox(Link& link);

// Plays the replies of the @connect rules (a new Telnet connection) or the @open rules (an
// open of the pseudo-terminal). False when one of them hung the link up.
bool GreetOnConnect(Link& link);
bool GreetOnOpen(Link& link);
