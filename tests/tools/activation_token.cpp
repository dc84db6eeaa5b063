// Asks the Wayland compositor (WAYLAND_DISPLAY) for an xdg-activation token,
// as a launcher does before it starts a program, and prints it. Without a
// surface or an input serial to name, the compositor decides on its own
// whether the token may move the focus.
// Usage: activation_token [APP_ID]. Exit status 1 when the compositor offers
// no xdg-activation or gives no token.
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

struct State {
  xdg_activation_v1* activation = nullptr;
  std::string token;
  bool done = false;
};

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface,
               uint32_t /*version*/) {
  auto* state = static_cast<State*>(data);
  if (std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
    state->activation = static_cast<xdg_activation_v1*>(
        wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
  }
}

void on_global_remove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
  auto* state = static_cast<State*>(data);
  state->token = token;
  state->done = true;
}

const xdg_activation_token_v1_listener kTokenListener = {on_done};

}  // namespace

int main(int argc, char** argv) {
  wl_display* display = wl_display_connect(nullptr);
  if (!display) {
    std::fprintf(stderr, "activation_token: cannot connect to the compositor\n");
    return 1;
  }
  State state;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &state);
  wl_display_roundtrip(display);
  if (!state.activation) {
    std::fprintf(stderr, "activation_token: the compositor offers no xdg-activation\n");
    return 1;
  }
  xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(state.activation);
  xdg_activation_token_v1_add_listener(token, &kTokenListener, &state);
  if (argc > 1) xdg_activation_token_v1_set_app_id(token, argv[1]);
  xdg_activation_token_v1_commit(token);
  while (!state.done && wl_display_dispatch(display) >= 0) {
  }
  if (!state.done) {
    std::fprintf(stderr, "activation_token: no token came\n");
    return 1;
  }
  std::printf("%s\n", state.token.c_str());
  xdg_activation_token_v1_destroy(token);
  xdg_activation_v1_destroy(state.activation);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
