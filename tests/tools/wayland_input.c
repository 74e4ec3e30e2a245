/* Test-only keyboard and pointer of a Wayland compositor (wlroots' virtual
 * keyboard and pointer, as sway offers them) for the end-to-end tests, the
 * counterpart of xdotool under X11.
 *
 * It uploads one keymap (US layout) when it starts and keeps it: a tool that
 * sent a keymap of its own for every key, as wtype does, makes GTK drop keys
 * that arrive while it is still taking in the new map. So it runs as long as
 * the test's compositor does and reads its commands from standard input,
 * one a line, answering each with one line once the compositor has taken
 * every request of it ("ok", "ok TOKEN" or "error: why"):
 *
 *   key COMBO...   xdotool-style keys, e.g. "Return", "ctrl+a", "alt+n"
 *   type TEXT      the rest of the line, character by character
 *   move X Y W H   the pointer to X, Y of a W x H output (layout pixels)
 *   click X Y W H  a left click there
 *   token          a fresh activation token (xdg-activation-v1) of this
 *                  client, without a user action behind it
 *
 * The compositor is the one WAYLAND_DISPLAY names (an absolute path works).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"
#include "xdg-activation-v1-client-protocol.h"

enum { kEventPauseMs = 8, kLineMax = 4096, kMostModifiers = 4 };

struct input {
  struct wl_display* display;
  struct wl_seat* seat;
  struct zwp_virtual_keyboard_manager_v1* manager;
  struct xdg_activation_v1* activation;
  struct zwp_virtual_keyboard_v1* keyboard;
  struct zwlr_virtual_pointer_manager_v1* pointer_manager;
  struct zwlr_virtual_pointer_v1* pointer;
  struct xkb_context* context;
  struct xkb_keymap* keymap;
  struct xkb_state* state;
};

/* A key of the keymap and the level that gives the wanted symbol. */
struct key_place {
  xkb_keycode_t keycode;
  xkb_level_index_t level;
};

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
  struct input* in = data;
  (void)version;
  if (strcmp(interface, wl_seat_interface.name) == 0 && !in->seat)
    in->seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
  else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
    in->manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
  else if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
    in->pointer_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
  else if (strcmp(interface, xdg_activation_v1_interface.name) == 0)
    in->activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static uint32_t now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void pause_between_events(struct input* in) {
  wl_display_flush(in->display);
  struct timespec pause = {0, kEventPauseMs * 1000000L};
  nanosleep(&pause, NULL);
}

static bool upload_keymap(struct input* in) {
  char* text = xkb_keymap_get_as_string(in->keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  if (!text) return false;
  size_t size = strlen(text) + 1;
  int fd = memfd_create("keymap", MFD_CLOEXEC);
  bool written = fd >= 0 && write(fd, text, size) == (ssize_t)size;
  free(text);
  if (!written) {
    if (fd >= 0) close(fd);
    return false;
  }
  zwp_virtual_keyboard_v1_keymap(in->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
  close(fd);
  return wl_display_roundtrip(in->display) >= 0;
}

/* Sends one key event and the modifier state that follows from it, as a
 * real keyboard's compositor would. */
static void send_key(struct input* in, xkb_keycode_t keycode, bool down) {
  zwp_virtual_keyboard_v1_key(in->keyboard, now_ms(), keycode - 8,
                              down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
  xkb_state_update_key(in->state, keycode, down ? XKB_KEY_DOWN : XKB_KEY_UP);
  zwp_virtual_keyboard_v1_modifiers(in->keyboard,
                                    xkb_state_serialize_mods(in->state, XKB_STATE_MODS_DEPRESSED),
                                    xkb_state_serialize_mods(in->state, XKB_STATE_MODS_LATCHED),
                                    xkb_state_serialize_mods(in->state, XKB_STATE_MODS_LOCKED),
                                    xkb_state_serialize_layout(in->state, XKB_STATE_LAYOUT_EFFECTIVE));
  pause_between_events(in);
}

/* The key giving symbol, at the lowest level that has it. */
static bool find_key(struct input* in, xkb_keysym_t symbol, struct key_place* place) {
  for (xkb_level_index_t level = 0; level < 4; ++level) {
    for (xkb_keycode_t k = xkb_keymap_min_keycode(in->keymap); k <= xkb_keymap_max_keycode(in->keymap);
         ++k) {
      const xkb_keysym_t* symbols = NULL;
      int count = xkb_keymap_key_get_syms_by_level(in->keymap, k, 0, level, &symbols);
      for (int i = 0; i < count; ++i) {
        if (symbols[i] == symbol) {
          place->keycode = k;
          place->level = level;
          return true;
        }
      }
    }
  }
  return false;
}

static bool key_of_name(struct input* in, const char* name, xkb_keycode_t* keycode) {
  static const char* const aliases[][2] = {
      {"ctrl", "Control_L"}, {"control", "Control_L"}, {"alt", "Alt_L"},
      {"shift", "Shift_L"},  {"super", "Super_L"},     {"meta", "Meta_L"}};
  for (size_t i = 0; i < sizeof aliases / sizeof aliases[0]; ++i)
    if (strcasecmp(name, aliases[i][0]) == 0) name = aliases[i][1];
  xkb_keysym_t symbol = xkb_keysym_from_name(name, XKB_KEYSYM_NO_FLAGS);
  if (symbol == XKB_KEY_NoSymbol) symbol = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
  struct key_place place;
  if (symbol == XKB_KEY_NoSymbol || !find_key(in, symbol, &place)) return false;
  *keycode = place.keycode;
  return true;
}

/* One combination such as "ctrl+shift+Tab": the keys are pressed in order
 * and released in the opposite order. */
static bool press_combo(struct input* in, char* combo, char* error, size_t error_size) {
  xkb_keycode_t keys[kMostModifiers + 1];
  int count = 0;
  for (char* part = strtok(combo, "+"); part; part = strtok(NULL, "+")) {
    if (count == kMostModifiers + 1 || !key_of_name(in, part, &keys[count])) {
      snprintf(error, error_size, "no key for %s", part);
      return false;
    }
    ++count;
  }
  for (int i = 0; i < count; ++i) send_key(in, keys[i], true);
  for (int i = count - 1; i >= 0; --i) send_key(in, keys[i], false);
  return true;
}

static bool press_combos(struct input* in, char* combos, char* error, size_t error_size) {
  char* rest = combos;
  for (char* combo = strtok_r(combos, " ", &rest); combo; combo = strtok_r(NULL, " ", &rest)) {
    char copy[kLineMax];
    snprintf(copy, sizeof copy, "%s", combo);
    if (!press_combo(in, copy, error, error_size)) return false;
  }
  return true;
}

/* The next code point of UTF-8 text, or -1 at its end or a bad byte. */
static long next_code_point(const unsigned char** text) {
  const unsigned char* s = *text;
  if (!*s) return -1;
  int extra = *s < 0x80 ? 0 : (*s >> 5) == 6 ? 1 : (*s >> 4) == 14 ? 2 : (*s >> 3) == 30 ? 3 : -1;
  if (extra < 0) return -1;
  long code = extra == 0 ? *s : *s & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (s[i] & 0x3F);
  }
  *text = s + extra + 1;
  return code;
}

static bool type_text(struct input* in, const char* text, char* error, size_t error_size) {
  xkb_keycode_t shift = 0, level3 = 0;
  key_of_name(in, "Shift_L", &shift);
  key_of_name(in, "ISO_Level3_Shift", &level3);
  const unsigned char* s = (const unsigned char*)text;
  for (long code = next_code_point(&s); code >= 0; code = next_code_point(&s)) {
    struct key_place place;
    if (!find_key(in, xkb_utf32_to_keysym((uint32_t)code), &place)) {
      snprintf(error, error_size, "no key for U+%04lX", code);
      return false;
    }
    // Levels of the US map: 1 plain, 2 shift, 3 level three, 4 both.
    xkb_keycode_t held[2];
    int count = 0;
    if ((place.level & 1) && shift) held[count++] = shift;
    if ((place.level & 2) && level3) held[count++] = level3;
    for (int i = 0; i < count; ++i) send_key(in, held[i], true);
    send_key(in, place.keycode, true);
    send_key(in, place.keycode, false);
    for (int i = count - 1; i >= 0; --i) send_key(in, held[i], false);
  }
  return true;
}

enum { kLeftButton = 0x110 /* BTN_LEFT */ };

static bool move_pointer(struct input* in, const char* args, char* error, size_t error_size) {
  unsigned x, y, width, height;
  if (!in->pointer || sscanf(args, "%u %u %u %u", &x, &y, &width, &height) != 4 || x >= width ||
      y >= height) {
    snprintf(error, error_size, in->pointer ? "needs X Y WIDTH HEIGHT" : "no virtual pointer");
    return false;
  }
  zwlr_virtual_pointer_v1_motion_absolute(in->pointer, now_ms(), x, y, width, height);
  zwlr_virtual_pointer_v1_frame(in->pointer);
  pause_between_events(in);
  return true;
}

static bool click(struct input* in, const char* args, char* error, size_t error_size) {
  if (!move_pointer(in, args, error, error_size)) return false;
  for (int pressed = 1; pressed >= 0; --pressed) {
    zwlr_virtual_pointer_v1_button(in->pointer, now_ms(), kLeftButton,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(in->pointer);
    pause_between_events(in);
  }
  return true;
}

static void on_token_done(void* data, struct xdg_activation_token_v1* token, const char* name) {
  (void)token;
  *(char**)data = strdup(name);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_token_done};

static char* activation_token(struct input* in) {
  if (!in->activation) return NULL;
  char* name = NULL;
  struct xdg_activation_token_v1* token = xdg_activation_v1_get_activation_token(in->activation);
  xdg_activation_token_v1_add_listener(token, &token_listener, &name);
  xdg_activation_token_v1_commit(token);
  while (!name && wl_display_dispatch(in->display) >= 0) {
  }
  xdg_activation_token_v1_destroy(token);
  return name;
}

static void answer(const char* line) {
  printf("%s\n", line);
  fflush(stdout);
}

static void run_command(struct input* in, char* line) {
  char error[256] = "";
  bool ok = true;
  if (strncmp(line, "key ", 4) == 0) {
    ok = press_combos(in, line + 4, error, sizeof error);
  } else if (strncmp(line, "type ", 5) == 0) {
    ok = type_text(in, line + 5, error, sizeof error);
  } else if (strncmp(line, "move ", 5) == 0) {
    ok = move_pointer(in, line + 5, error, sizeof error);
  } else if (strncmp(line, "click ", 6) == 0) {
    ok = click(in, line + 6, error, sizeof error);
  } else if (strcmp(line, "token") == 0) {
    char* token = activation_token(in);
    if (token) {
      char reply[kLineMax];
      snprintf(reply, sizeof reply, "ok %s", token);
      free(token);
      answer(reply);
      return;
    }
    ok = false;
    snprintf(error, sizeof error, "the compositor gave no activation token");
  } else {
    ok = false;
    snprintf(error, sizeof error, "unknown command");
  }
  if (ok && wl_display_roundtrip(in->display) < 0) {
    ok = false;
    snprintf(error, sizeof error, "the compositor went away");
  }
  if (ok) {
    answer("ok");
  } else {
    char reply[512];
    snprintf(reply, sizeof reply, "error: %s", error);
    answer(reply);
  }
}

static bool connect_input(struct input* in) {
  in->display = wl_display_connect(NULL);
  if (!in->display) {
    fprintf(stderr, "wayland_input: cannot connect to the compositor: %s\n", strerror(errno));
    return false;
  }
  struct wl_registry* registry = wl_display_get_registry(in->display);
  wl_registry_add_listener(registry, &registry_listener, in);
  wl_display_roundtrip(in->display);
  if (!in->seat || !in->manager) {
    fprintf(stderr, "wayland_input: the compositor offers no seat or no virtual keyboard\n");
    return false;
  }
  struct xkb_rule_names names = {"evdev", "pc105", "us", "", ""};
  in->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  in->keymap = in->context ? xkb_keymap_new_from_names(in->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS)
                           : NULL;
  if (!in->keymap) {
    fprintf(stderr, "wayland_input: no US keymap (xkb-data)\n");
    return false;
  }
  in->state = xkb_state_new(in->keymap);
  in->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(in->manager, in->seat);
  // Without a pointer device the seat offers clients no pointer at all.
  if (in->pointer_manager)
    in->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(in->pointer_manager, in->seat);
  if (!upload_keymap(in)) {
    fprintf(stderr, "wayland_input: the keymap could not be handed over\n");
    return false;
  }
  return true;
}

int main(void) {
  struct input in = {0};
  if (!connect_input(&in)) return 1;
  answer("ready");
  char line[kLineMax];
  while (fgets(line, sizeof line, stdin)) {
    line[strcspn(line, "\n")] = '\0';
    run_command(&in, line);
  }
  zwp_virtual_keyboard_v1_destroy(in.keyboard);
  wl_display_roundtrip(in.display);
  xkb_state_unref(in.state);
  xkb_keymap_unref(in.keymap);
  xkb_context_unref(in.context);
  wl_display_disconnect(in.display);
  return 0;
}
