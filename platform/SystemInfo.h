#pragma once

namespace quor::platform {

// Processors online now; at least 1, also when the system cannot tell.
int OnlineProcessorCount();

}  // namespace quor::platform
