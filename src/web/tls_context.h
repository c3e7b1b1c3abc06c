// What a loaded TLS identity is, for the transport alone: with
// http_connection.cpp and tls_identity.cpp, the only includers of Asio's SSL
// headers.
#pragma once

#include <utility>  // before Asio: Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/ssl/context.hpp>

#include "web/tls_identity.h"

namespace qzv::web {

struct TlsIdentity {
  // Not changed once loaded; mutable only because every TLS stream takes it
  // by a plain reference.
  mutable boost::asio::ssl::context context{boost::asio::ssl::context::tls_server};
};

}  // namespace qzv::web
