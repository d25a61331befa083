// libnbd, loaded when the first image that needs it is opened.
//
// Most runs open raw images and devices only; linking libnbd would load it
// and its dependency tree (TLS, XML, ICU) at every start. Instead the
// program defines libnbd's functions itself: the first call of any of them
// loads libnbd.so.0 and each forwards to the library's own. Without the
// library, a call fails as libnbd's calls fail (NULL or -1), and
// nbd_get_error() says why the library could not be loaded.
//
// The definitions follow <libnbd.h> one for one, so the compiler checks each
// against the library's own declaration.
#include <dlfcn.h>
#include <libnbd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <type_traits>

namespace {

// Stands in for libnbd's functions. A call enters a forwarder, whose static pointer is filled on
// first use by Resolve, which goes through Library to load the shared object and then looks the
// name up in it. Later calls jump straight through the cached pointer. When no pointer was found,
// the forwarder gives the value from Failed instead, while the three functions written out by hand
// choose their own fallback. The outcome of loading is shared by all forwarders and settled once
// per process, and the text of a failed load is kept for nbd_get_error.
constexpr const char *kLibrary = "libnbd.so.0";

// Holds the reason a load failed, and stays empty while there is none. Only the initializer in
// Library writes it, so it changes at most once and pointers into it stay good afterwards.
std::string &LoadErrorText() {
  // As a function-local static the string is built on first use, so it is ready even if a libnbd
  // function is called while other files' globals are still being constructed.
  static std::string text;
  return text;
}

// Returns the handle of the loaded library, or null when loading failed. The handle is never
// closed, because the forwarders keep function pointers into the library for the rest of the run.
void *Library() {
  // The initializer of a local static runs once, and other threads arriving meanwhile wait for it,
  // so two first calls at the same time still load one library and write one error text. A failure
  // is cached as well: a null handle stays null and no later call tries again.
  static void *const handle = [] {
    // RTLD_NOW binds every symbol during the load, so an incomplete dependency shows up here as a
    // null handle and a message instead of ending the process at some later call. RTLD_LOCAL keeps
    // the library's symbols, which have the same names as the forwarders, out of the lookups of
    // objects loaded later. The name has no slash, so the dynamic linker looks along its usual
    // search path.
    void *h = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (h == nullptr) {
      // dlerror must be read before any other dl call, since it reports the latest failure and
      // reading it clears it. It may return null, which must not reach the string concatenation
      // below.
      const char *why = ::dlerror();
      // The text is copied because dlerror's buffer belongs to the dynamic linker and may be
      // overwritten. The result starts "libnbd.so.0 cannot be loaded: " and ends with the linker's
      // own words, or "unknown" if it gave none.
      LoadErrorText() = std::string(kLibrary) + " cannot be loaded: " + (why ? why : "unknown");
    }
    return h;
  }();
  return handle;
}

// Looks up one function and returns it as a pointer of type F. The forwarders take F from the
// declaration in libnbd.h with decltype, so pointer and arguments agree with the header. Null
// means that the library did not load or that it has no function of this name; a forwarder treats
// both alike.
template <typename F>
F Resolve(const char *name) {
  void *library = Library();
  // The null check has to come before dlsym: glibc reads a null handle as RTLD_DEFAULT and would
  // search the program itself, where it could find the forwarder of the same name, which would
  // then call itself without end. With a real handle the search covers only the library and its
  // dependencies.
  return library ? reinterpret_cast<F>(::dlsym(library, name)) : nullptr;
}

// What a call returns when the library is missing: libnbd's own failure.
template <typename R>
R Failed() {
  // The choice is made at compile time for each return type, and the branches not taken are
  // dropped; otherwise returning nullptr from a function whose result is int would not compile.
  if constexpr (std::is_pointer_v<R>) {
    return nullptr;
  } else if constexpr (std::is_signed_v<R>) {
    // Covers int, int64_t and ssize_t, so nbd_pread and nbd_get_size both give -1 without the
    // library.
    return -1;
  } else {
    // Unsigned results have no -1 to give, so uint32_t, uintptr_t and unsigned become 0:
    // nbd_get_handshake_flags then reports no flags and nbd_aio_get_direction no direction.
    return R{};
  }
}

// Gives the message for nbd_get_error when it has no library function to ask. The pointer refers
// to the static string or to a literal, so the caller must not free it.
const char *LoadError() {
  // The text is empty if the library did load but nbd_get_error was not found in it; the fixed
  // message keeps the caller from getting an empty reason.
  return LoadErrorText().empty() ? "libnbd is not loaded" : LoadErrorText().c_str();
}

}  // namespace

// Each forwarder resolves its function once, on its first call.
#define NBD_FORWARD(Return, name, parameters, arguments)              \
  Return name parameters {                                            \
    static const auto forward = Resolve<decltype(&name)>(#name);      \
    return forward != nullptr ? forward arguments : Failed<Return>(); \
  }

extern "C" {

// Written out because the macro would return null on failure, and callers need the reason as text.
// With the library present, the answer is libnbd's own, which it keeps per thread, so ask on the
// thread whose call failed.
const char *nbd_get_error(void) {
  // This lookup runs Library first, so the load error is already recorded when LoadError reads it,
  // even if no other libnbd function was called before.
  static const auto forward = Resolve<decltype(&nbd_get_error)>("nbd_get_error");
  return forward != nullptr ? forward() : LoadError();
}

// Written out because the macro's failure value, -1, is not an errno value.
int nbd_get_errno(void) {
  static const auto forward = Resolve<decltype(&nbd_get_errno)>("nbd_get_errno");
  // ENOSYS is returned as the result, and the global errno is not set here.
  return forward != nullptr ? forward() : ENOSYS;
}

// Written out because it returns nothing, so there is no failure value to pass on.
void nbd_close(struct nbd_handle *h) {
  static const auto forward = Resolve<decltype(&nbd_close)>("nbd_close");
  // Without the library nbd_create returned null, so no handle exists that would need releasing
  // and the call can do nothing.
  if (forward != nullptr) forward(h);
}

// clang-format off
NBD_FORWARD(struct nbd_handle *, nbd_create, (void), ())
NBD_FORWARD(int, nbd_set_debug, (struct nbd_handle *h, bool debug), (h, debug))
NBD_FORWARD(int, nbd_get_debug, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_debug_callback, (struct nbd_handle *h, nbd_debug_callback debug_callback), (h, debug_callback))
NBD_FORWARD(int, nbd_clear_debug_callback, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_handle_name, (struct nbd_handle *h, const char *handle_name), (h, handle_name))
NBD_FORWARD(char *, nbd_get_handle_name, (struct nbd_handle *h), (h))
NBD_FORWARD(uintptr_t, nbd_set_private_data, (struct nbd_handle *h, uintptr_t private_data), (h, private_data))
NBD_FORWARD(uintptr_t, nbd_get_private_data, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_export_name, (struct nbd_handle *h, const char *export_name), (h, export_name))
NBD_FORWARD(char *, nbd_get_export_name, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_request_block_size, (struct nbd_handle *h, bool request), (h, request))
NBD_FORWARD(int, nbd_get_request_block_size, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_full_info, (struct nbd_handle *h, bool request), (h, request))
NBD_FORWARD(int, nbd_get_full_info, (struct nbd_handle *h), (h))
NBD_FORWARD(char *, nbd_get_canonical_export_name, (struct nbd_handle *h), (h))
NBD_FORWARD(char *, nbd_get_export_description, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_tls, (struct nbd_handle *h, int tls), (h, tls))
NBD_FORWARD(int, nbd_get_tls, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_get_tls_negotiated, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_tls_certificates, (struct nbd_handle *h, const char *dir), (h, dir))
NBD_FORWARD(int, nbd_set_tls_verify_peer, (struct nbd_handle *h, bool verify), (h, verify))
NBD_FORWARD(int, nbd_get_tls_verify_peer, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_tls_username, (struct nbd_handle *h, const char *username), (h, username))
NBD_FORWARD(char *, nbd_get_tls_username, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_tls_psk_file, (struct nbd_handle *h, const char *filename), (h, filename))
NBD_FORWARD(int, nbd_set_request_structured_replies, (struct nbd_handle *h, bool request), (h, request))
NBD_FORWARD(int, nbd_get_request_structured_replies, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_get_structured_replies_negotiated, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_handshake_flags, (struct nbd_handle *h, uint32_t flags), (h, flags))
NBD_FORWARD(uint32_t, nbd_get_handshake_flags, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_pread_initialize, (struct nbd_handle *h, bool request), (h, request))
NBD_FORWARD(int, nbd_get_pread_initialize, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_strict_mode, (struct nbd_handle *h, uint32_t flags), (h, flags))
NBD_FORWARD(uint32_t, nbd_get_strict_mode, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_opt_mode, (struct nbd_handle *h, bool enable), (h, enable))
NBD_FORWARD(int, nbd_get_opt_mode, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_opt_go, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_opt_abort, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_opt_list, (struct nbd_handle *h, nbd_list_callback list_callback), (h, list_callback))
NBD_FORWARD(int, nbd_opt_info, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_opt_list_meta_context, (struct nbd_handle *h, nbd_context_callback context_callback), (h, context_callback))
NBD_FORWARD(int, nbd_add_meta_context, (struct nbd_handle *h, const char *name), (h, name))
NBD_FORWARD(ssize_t, nbd_get_nr_meta_contexts, (struct nbd_handle *h), (h))
NBD_FORWARD(char *, nbd_get_meta_context, (struct nbd_handle *h, size_t i), (h, i))
NBD_FORWARD(int, nbd_clear_meta_contexts, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_set_uri_allow_transports, (struct nbd_handle *h, uint32_t mask), (h, mask))
NBD_FORWARD(int, nbd_set_uri_allow_tls, (struct nbd_handle *h, int tls), (h, tls))
NBD_FORWARD(int, nbd_set_uri_allow_local_file, (struct nbd_handle *h, bool allow), (h, allow))
NBD_FORWARD(int, nbd_connect_uri, (struct nbd_handle *h, const char *uri), (h, uri))
NBD_FORWARD(int, nbd_connect_unix, (struct nbd_handle *h, const char *unixsocket), (h, unixsocket))
NBD_FORWARD(int, nbd_connect_vsock, (struct nbd_handle *h, uint32_t cid, uint32_t port), (h, cid, port))
NBD_FORWARD(int, nbd_connect_tcp, (struct nbd_handle *h, const char *hostname, const char *port), (h, hostname, port))
NBD_FORWARD(int, nbd_connect_socket, (struct nbd_handle *h, int sock), (h, sock))
NBD_FORWARD(int, nbd_connect_command, (struct nbd_handle *h, char **argv), (h, argv))
NBD_FORWARD(int, nbd_connect_systemd_socket_activation, (struct nbd_handle *h, char **argv), (h, argv))
NBD_FORWARD(int, nbd_is_read_only, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_flush, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_fua, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_is_rotational, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_trim, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_zero, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_fast_zero, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_df, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_multi_conn, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_cache, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_can_meta_context, (struct nbd_handle *h, const char *metacontext), (h, metacontext))
NBD_FORWARD(const char *, nbd_get_protocol, (struct nbd_handle *h), (h))
NBD_FORWARD(int64_t, nbd_get_size, (struct nbd_handle *h), (h))
NBD_FORWARD(int64_t, nbd_get_block_size, (struct nbd_handle *h, int size_type), (h, size_type))
NBD_FORWARD(int, nbd_pread, (struct nbd_handle *h, void *buf, size_t count, uint64_t offset, uint32_t flags), (h, buf, count, offset, flags))
NBD_FORWARD(int, nbd_pread_structured, (struct nbd_handle *h, void *buf, size_t count, uint64_t offset, nbd_chunk_callback chunk_callback, uint32_t flags), (h, buf, count, offset, chunk_callback, flags))
NBD_FORWARD(int, nbd_pwrite, (struct nbd_handle *h, const void *buf, size_t count, uint64_t offset, uint32_t flags), (h, buf, count, offset, flags))
NBD_FORWARD(int, nbd_shutdown, (struct nbd_handle *h, uint32_t flags), (h, flags))
NBD_FORWARD(int, nbd_flush, (struct nbd_handle *h, uint32_t flags), (h, flags))
NBD_FORWARD(int, nbd_trim, (struct nbd_handle *h, uint64_t count, uint64_t offset, uint32_t flags), (h, count, offset, flags))
NBD_FORWARD(int, nbd_cache, (struct nbd_handle *h, uint64_t count, uint64_t offset, uint32_t flags), (h, count, offset, flags))
NBD_FORWARD(int, nbd_zero, (struct nbd_handle *h, uint64_t count, uint64_t offset, uint32_t flags), (h, count, offset, flags))
NBD_FORWARD(int, nbd_block_status, (struct nbd_handle *h, uint64_t count, uint64_t offset, nbd_extent_callback extent_callback, uint32_t flags), (h, count, offset, extent_callback, flags))
NBD_FORWARD(int, nbd_poll, (struct nbd_handle *h, int timeout), (h, timeout))
NBD_FORWARD(int, nbd_aio_connect, (struct nbd_handle *h, const struct sockaddr *addr, socklen_t addrlen), (h, addr, addrlen))
NBD_FORWARD(int, nbd_aio_connect_uri, (struct nbd_handle *h, const char *uri), (h, uri))
NBD_FORWARD(int, nbd_aio_connect_unix, (struct nbd_handle *h, const char *unixsocket), (h, unixsocket))
NBD_FORWARD(int, nbd_aio_connect_vsock, (struct nbd_handle *h, uint32_t cid, uint32_t port), (h, cid, port))
NBD_FORWARD(int, nbd_aio_connect_tcp, (struct nbd_handle *h, const char *hostname, const char *port), (h, hostname, port))
NBD_FORWARD(int, nbd_aio_connect_socket, (struct nbd_handle *h, int sock), (h, sock))
NBD_FORWARD(int, nbd_aio_connect_command, (struct nbd_handle *h, char **argv), (h, argv))
NBD_FORWARD(int, nbd_aio_connect_systemd_socket_activation, (struct nbd_handle *h, char **argv), (h, argv))
NBD_FORWARD(int, nbd_aio_opt_go, (struct nbd_handle *h, nbd_completion_callback completion_callback), (h, completion_callback))
NBD_FORWARD(int, nbd_aio_opt_abort, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_opt_list, (struct nbd_handle *h, nbd_list_callback list_callback, nbd_completion_callback completion_callback), (h, list_callback, completion_callback))
NBD_FORWARD(int, nbd_aio_opt_info, (struct nbd_handle *h, nbd_completion_callback completion_callback), (h, completion_callback))
NBD_FORWARD(int, nbd_aio_opt_list_meta_context, (struct nbd_handle *h, nbd_context_callback context_callback, nbd_completion_callback completion_callback), (h, context_callback, completion_callback))
NBD_FORWARD(int64_t, nbd_aio_pread, (struct nbd_handle *h, void *buf, size_t count, uint64_t offset, nbd_completion_callback completion_callback, uint32_t flags), (h, buf, count, offset, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_pread_structured, (struct nbd_handle *h, void *buf, size_t count, uint64_t offset, nbd_chunk_callback chunk_callback, nbd_completion_callback completion_callback, uint32_t flags), (h, buf, count, offset, chunk_callback, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_pwrite, (struct nbd_handle *h, const void *buf, size_t count, uint64_t offset, nbd_completion_callback completion_callback, uint32_t flags), (h, buf, count, offset, completion_callback, flags))
NBD_FORWARD(int, nbd_aio_disconnect, (struct nbd_handle *h, uint32_t flags), (h, flags))
NBD_FORWARD(int64_t, nbd_aio_flush, (struct nbd_handle *h, nbd_completion_callback completion_callback, uint32_t flags), (h, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_trim, (struct nbd_handle *h, uint64_t count, uint64_t offset, nbd_completion_callback completion_callback, uint32_t flags), (h, count, offset, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_cache, (struct nbd_handle *h, uint64_t count, uint64_t offset, nbd_completion_callback completion_callback, uint32_t flags), (h, count, offset, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_zero, (struct nbd_handle *h, uint64_t count, uint64_t offset, nbd_completion_callback completion_callback, uint32_t flags), (h, count, offset, completion_callback, flags))
NBD_FORWARD(int64_t, nbd_aio_block_status, (struct nbd_handle *h, uint64_t count, uint64_t offset, nbd_extent_callback extent_callback, nbd_completion_callback completion_callback, uint32_t flags), (h, count, offset, extent_callback, completion_callback, flags))
NBD_FORWARD(int, nbd_aio_get_fd, (struct nbd_handle *h), (h))
NBD_FORWARD(unsigned, nbd_aio_get_direction, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_notify_read, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_notify_write, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_created, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_connecting, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_negotiating, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_ready, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_processing, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_dead, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_is_closed, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_command_completed, (struct nbd_handle *h, uint64_t cookie), (h, cookie))
NBD_FORWARD(int64_t, nbd_aio_peek_command_completed, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_aio_in_flight, (struct nbd_handle *h), (h))
NBD_FORWARD(const char *, nbd_connection_state, (struct nbd_handle *h), (h))
NBD_FORWARD(const char *, nbd_get_package_name, (struct nbd_handle *h), (h))
NBD_FORWARD(const char *, nbd_get_version, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_kill_subprocess, (struct nbd_handle *h, int signum), (h, signum))
NBD_FORWARD(int, nbd_supports_tls, (struct nbd_handle *h), (h))
NBD_FORWARD(int, nbd_supports_uri, (struct nbd_handle *h), (h))
NBD_FORWARD(char *, nbd_get_uri, (struct nbd_handle *h), (h))
// clang-format on

}  // extern "C"
