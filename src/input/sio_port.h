// The serial controller port as the execution core reaches it. No pad or card is attached yet: the port is
// idle, nothing is pending and registers read 0.
#pragma once

#include <cstdint>

inline void card_handoff_note_imask(uint32_t /*old_mask*/, uint32_t /*new_mask*/) {}
inline void pad_set_legacy_config(bool) {}
inline void pad_set_multitap_analog(bool) {}
inline void sio_advance_if_busy(uint32_t /*cycles*/) {}
inline uint32_t sio_byte_seq() { return 0; }
inline bool sio_card_active() { return false; }
inline uint32_t sio_cycles_to_next_event(uint32_t /*interrupt_mask*/) { return 0xFFFFFFFFu; }
inline uint32_t sio_read(uint32_t /*address*/) { return 0; }
inline void sio_set_multitap_port(bool) {}
inline void sio_tick(uint32_t /*cycles*/) {}
inline void sio_write(uint32_t /*address*/, uint32_t /*value*/) {}
inline void sio_trace_note(uint32_t, uint32_t) {}

// Emulated pad setters for ports 0 and 1, and the keyboard bindings. No pad is emulated yet: nothing changes.
inline void pad_set_buttons(int /*port*/, uint16_t /*buttons*/) {}
inline void pad_set_connected(int /*port*/, bool /*on*/) {}
inline void pad_set_dualshock(int /*port*/, bool /*on*/) {}
inline void pad_set_sticks(int /*port*/, uint8_t, uint8_t, uint8_t, uint8_t) {}
inline void pad_set_negcon(int /*port*/, uint8_t, uint8_t, uint8_t) {}
inline void pad_request_type(int /*port*/, int /*type*/) {}
inline bool pad_on_multitap() { return false; }
inline bool pad_multitap_analog() { return false; }
inline void input_apply_player1_buttons(uint16_t /*buttons*/) {}
inline void mouse_policy_release() {}
// Active-low pad word from player `player`'s keyboard bindings (0xFFFF: nothing bound is held).
inline uint16_t keybinds_pad_word(const uint8_t* /*key_state*/, int /*player*/) { return 0xFFFFu; }

// The host input record of one player: where its input comes from and its opened gamepad.
struct _SDL_GameController;
struct HostInputPlayer {
  int source_kind;  // 0 none, 1 keyboard, 2 gamepad
  int mode;
  _SDL_GameController* gamepad;
  int32_t instance_id;  // -1 when none
  uint8_t rumble_small;
  uint8_t rumble_large;
  bool steering_wheel;
};
// Players 0 and 1; null for any other index.
inline HostInputPlayer* host_input_player(int player) {
  static HostInputPlayer players[2] = {{0, 0, nullptr, -1, 0, 0, false}, {0, 0, nullptr, -1, 0, 0, false}};
  return player >= 0 && player < 2 ? &players[player] : nullptr;
}
