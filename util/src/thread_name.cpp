/*
 * Names the calling thread, cutting longer names; the zero-filled extra byte keeps the text
 * terminated.
 */
#include "varnel_util/thread_name.hpp"

#include <pthread.h>

namespace varnel_util {

void name_current_thread(std::string_view name) noexcept {
  char cut[kMaxThreadNameBytes + 1] = {};
  name.substr(0, kMaxThreadNameBytes).copy(cut, kMaxThreadNameBytes);
  (void)::pthread_setname_np(::pthread_self(), cut);
}

}  // namespace varnel_util
