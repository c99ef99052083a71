#pragma once

// Address classes of the local address choice. Prefixes are compared as
// text, as the hosts that configure routes write them: "172.160.1.1" counts
// as private and "172.20.1.1" does not.

// True when text begins with "192.168", "172.16", "172.31" or "10.".
bool IsPrivateAddr(const char* text);
