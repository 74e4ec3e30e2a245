/*
 * Asks a Wayland compositor for an xdg-activation token on a private event queue. A proxy wrapper
 * of the display routes the registry, and everything bound through it, to that queue. One
 * roundtrip finds and binds the activation global. A token request is then committed with no
 * surface and no input serial, and the queue is dispatched until the done event fills the string.
 * The deleters release the objects in reverse order of creation when the function returns, and any
 * failure yields an empty string.
 */
#include "desktop/wayland_activation.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <memory>
#include <optional>

#include "xdg-activation-v1-client-protocol.h"

namespace vm {

namespace {

struct QueueDestroy {
  void operator()(wl_event_queue* queue) const { wl_event_queue_destroy(queue); }
};
struct WrapperDestroy {
  void operator()(wl_display* wrapper) const { wl_proxy_wrapper_destroy(wrapper); }
};
struct RegistryDestroy {
  void operator()(wl_registry* registry) const { wl_registry_destroy(registry); }
};
struct ActivationDestroy {
  void operator()(xdg_activation_v1* activation) const { xdg_activation_v1_destroy(activation); }
};
struct TokenDestroy {
  void operator()(xdg_activation_token_v1* token) const { xdg_activation_token_v1_destroy(token); }
};

// Registry handler for the single roundtrip. Data is the caller's unique_ptr, which takes the
// binding at version 1. Every other interface is ignored.
void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  if (std::strcmp(interface, xdg_activation_v1_interface.name) != 0) return;
  static_cast<std::unique_ptr<xdg_activation_v1, ActivationDestroy>*>(data)->reset(
      static_cast<xdg_activation_v1*>(wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1)));
}

// Removals are ignored because the registry lives only for this one call.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener{onGlobal, onGlobalRemove};

// Filling the caller's optional is what ends the dispatch loop in attentionToken.
void onTokenDone(void* data, xdg_activation_token_v1*, const char* token) {
  *static_cast<std::optional<std::string>*>(data) = token;
}

const xdg_activation_token_v1_listener kTokenListener{onTokenDone};

}  // namespace

std::string attentionToken(GdkDisplay* display) {
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return {};
  wl_display* connection = gdk_wayland_display_get_wl_display(display);
  // Our objects answer on a queue of their own, so waiting for them never
  // dispatches GTK's events out of its loop.
  std::unique_ptr<wl_event_queue, QueueDestroy> queue(wl_display_create_queue(connection));
  std::unique_ptr<wl_display, WrapperDestroy> wrapper(
      static_cast<wl_display*>(wl_proxy_create_wrapper(connection)));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper.get()), queue.get());
  std::unique_ptr<wl_registry, RegistryDestroy> registry(wl_display_get_registry(wrapper.get()));
  std::unique_ptr<xdg_activation_v1, ActivationDestroy> activation;
  wl_registry_add_listener(registry.get(), &kRegistryListener, &activation);
  // A failed roundtrip or a compositor without the global both give an empty token, and the
  // deleters release what was created.
  if (wl_display_roundtrip_queue(connection, queue.get()) < 0 || !activation) return {};

  std::optional<std::string> token;
  std::unique_ptr<xdg_activation_token_v1, TokenDestroy> request(
      xdg_activation_v1_get_activation_token(activation.get()));
  xdg_activation_token_v1_add_listener(request.get(), &kTokenListener, &token);
  xdg_activation_token_v1_commit(request.get());
  // Only our queue is dispatched. A negative return ends the loop with the token still unset, so
  // the result is empty.
  while (!token && wl_display_dispatch_queue(connection, queue.get()) >= 0) {
  }
  return token.value_or("");
}

}  // namespace vm
