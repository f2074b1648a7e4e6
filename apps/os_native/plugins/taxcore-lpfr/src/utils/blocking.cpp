#include "utils/blocking.hpp"

#include <boost/asio/thread_pool.hpp>

namespace lpfr {

boost::asio::any_io_executor blocking_pool_executor() {
  // Stopped and joined at exit, which waits for a call still running (each one is time-bounded).
  static boost::asio::thread_pool pool(8);
  return pool.get_executor();
}

}  // namespace lpfr
