// The two thread facilities the program needs beyond std::thread: naming the
// calling thread, and a thread with a stack of a given size.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "base/result.h"

namespace talvoro {

// Names the calling thread as tools such as top show it; Linux keeps the
// first 15 bytes.
void name_this_thread(std::string_view name);

// The stack size of the calling thread; 0 when it cannot be read.
std::size_t this_thread_stack_size();

// Runs `fn` on a new thread with a stack of exactly `stack_bytes` and waits
// for it. Fails when the thread cannot be started; a throwing `fn` is
// `thrown_text`.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<Status()>& fn,
                                std::string_view thrown_text);

}  // namespace talvoro
