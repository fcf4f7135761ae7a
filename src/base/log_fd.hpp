#pragma once
// Where log_text writes (base/log.hpp): standard error until start-up opens log.txt, which then
// keeps a descriptor of its own while standard error carries the libraries' output.
namespace vexlo {

// Where log_text writes from now on. Main thread, at start, before other threads run.
void set_log_fd(int fd);

} // namespace vexlo
