// Key events of the window system turned into the viewer's key messages, without a display.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include "platform/window_keys.h"

namespace {

// Feeds GLFW key numbers, actions and modifier bits to the key functions and compares the results
// with Windows-style key codes and messages. The code that VirtualKeyFromGlfw gives for a key is
// also what KeyEventMessage is expected to put in wParam, and KeyCharacter starts from such a
// code. Several tests reuse one MSG across calls, so their later checks also show that each call
// overwrote the earlier message.
TEST(VirtualKeyFromGlfw, GivesTheViewersCodes) {
  struct Case {
    int glfw;
    int vk;
  };
  // Left and right Shift or Alt share one code, as do the two Enter keys. Zero stands for a key
  // without a code.
  for (const Case& c : {
           Case{GLFW_KEY_ESCAPE, 27}, Case{GLFW_KEY_LEFT, 37}, Case{GLFW_KEY_UP, 38},
           Case{GLFW_KEY_RIGHT, 39}, Case{GLFW_KEY_DOWN, 40}, Case{GLFW_KEY_E, 'E'},
           Case{GLFW_KEY_D, 'D'}, Case{GLFW_KEY_S, 'S'}, Case{GLFW_KEY_F, 'F'},
           Case{GLFW_KEY_R, 'R'}, Case{GLFW_KEY_W, 'W'}, Case{GLFW_KEY_A, 'A'},
           Case{GLFW_KEY_Z, 'Z'}, Case{GLFW_KEY_0, '0'}, Case{GLFW_KEY_9, '9'},
           Case{GLFW_KEY_SPACE, VK_SPACE}, Case{GLFW_KEY_ENTER, VK_RETURN},
           Case{GLFW_KEY_KP_ENTER, VK_RETURN}, Case{GLFW_KEY_F1, VK_F1}, Case{GLFW_KEY_F10, VK_F10},
           Case{GLFW_KEY_F24, 0x87}, Case{GLFW_KEY_KP_7, VK_NUMPAD0 + 7},
           Case{GLFW_KEY_LEFT_SHIFT, VK_SHIFT}, Case{GLFW_KEY_RIGHT_SHIFT, VK_SHIFT},
           Case{GLFW_KEY_LEFT_ALT, VK_MENU}, Case{GLFW_KEY_RIGHT_ALT, VK_MENU},
           Case{GLFW_KEY_RIGHT_CONTROL, VK_CONTROL}, Case{GLFW_KEY_SEMICOLON, VK_OEM_1},
           Case{GLFW_KEY_UNKNOWN, 0}, Case{GLFW_KEY_KP_EQUAL, 0},
       })
    EXPECT_EQ(VirtualKeyFromGlfw(c.glfw), c.vk) << "GLFW key " << c.glfw;
}

TEST(VirtualKeyFromGlfw, EveryCodeFitsTheKeyTable) {
  // The range starts at GLFW_KEY_UNKNOWN, which is -1, and also passes through numbers that name
  // no key.
  for (int key = -1; key <= GLFW_KEY_LAST; key++) {
    int vk = VirtualKeyFromGlfw(key);
    EXPECT_GE(vk, 0);
    EXPECT_LT(vk, 256);
  }
}

TEST(KeyEventMessage, PressRepeatAndReleaseBecomeKeyDownAndKeyUp) {
  MSG msg{};
  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_E, 26, GLFW_PRESS, 0, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('E'));
  // The low 16 bits hold a repeat count of 1 and the scan code starts at bit 16.
  EXPECT_EQ(msg.lParam, 1 | (26 << 16));

  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_E, 26, GLFW_REPEAT, 0, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  // Bit 30 says the key was already down, which tells a repeat from a first press.
  EXPECT_EQ(msg.lParam, 1 | (26 << 16) | (1 << 30));

  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_E, 26, GLFW_RELEASE, 0, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('E'));
  // A release sets bit 31 as well, the sign bit of a 32-bit value, so the comparison is made
  // unsigned.
  EXPECT_EQ(static_cast<uint32_t>(msg.lParam), 1u | (26u << 16) | (1u << 30) | (1u << 31));
}

TEST(KeyEventMessage, ShiftControlAndCapsLockLeaveKeysPlain) {
  MSG msg{};
  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_F, 0, GLFW_PRESS,
                              GLFW_MOD_SHIFT | GLFW_MOD_CONTROL | GLFW_MOD_CAPS_LOCK, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  // The code stays that of the key itself; upper and lower case are told apart only in
  // KeyCharacter.
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>('F'));
}

TEST(KeyEventMessage, AltHeldGivesSystemKeysSoTheLoopIgnoresThem) {
  MSG msg{};
  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_E, 26, GLFW_PRESS, GLFW_MOD_ALT, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYDOWN));
  // Bit 29 marks a key pressed while Alt is held.
  EXPECT_NE(msg.lParam & (1 << 29), 0);
  ASSERT_TRUE(KeyEventMessage(GLFW_KEY_E, 26, GLFW_RELEASE, GLFW_MOD_ALT, msg));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYUP));
}

TEST(KeyEventMessage, AltItselfAndF10AreSystemKeys) {
  MSG msg{};
  for (int key : {GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT, GLFW_KEY_F10}) {
    // The modifiers are 0 here, so the key alone must select the system message, on release as
    // well as on press.
    ASSERT_TRUE(KeyEventMessage(key, 0, GLFW_PRESS, 0, msg));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYDOWN)) << key;
    ASSERT_TRUE(KeyEventMessage(key, 0, GLFW_RELEASE, 0, msg));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_SYSKEYUP)) << key;
  }
}

TEST(KeyEventMessage, ReleasesWithoutModifiersPassAsKeyUp) {
  // GLFW releases every held key with no modifiers when the window loses the focus; those must
  // reach the key table, or the key would stay down.
  MSG msg{};
  for (int key : {GLFW_KEY_E, GLFW_KEY_LEFT, GLFW_KEY_ESCAPE}) {
    ASSERT_TRUE(KeyEventMessage(key, 0, GLFW_RELEASE, 0, msg));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYUP)) << key;
  }
}

TEST(KeyEventMessage, KeysWithoutACodeAndUnknownActionsGiveNoMessage) {
  MSG msg{};
  // A marker value: a refused call must leave the message as it was.
  msg.message = 0x1234;
  EXPECT_FALSE(KeyEventMessage(GLFW_KEY_UNKNOWN, 0, GLFW_PRESS, 0, msg));
  // 7 is none of GLFW's release, press and repeat actions, which are 0, 1 and 2.
  EXPECT_FALSE(KeyEventMessage(GLFW_KEY_E, 0, 7, 0, msg));
  EXPECT_EQ(msg.message, 0x1234u);
}

TEST(KeyCharacter, CharacterKeysGiveTheirCharacters) {
  EXPECT_EQ(KeyCharacter('E', false), 'e');
  EXPECT_EQ(KeyCharacter('E', true), 'E');
  EXPECT_EQ(KeyCharacter('7', false), '7');
  EXPECT_EQ(KeyCharacter(VK_SPACE, false), ' ');
  EXPECT_EQ(KeyCharacter(VK_ESCAPE, false), 27);
  // VK_LEFT is 37, which is also the character code of a percent sign, so codes cannot simply be
  // passed through as characters.
  EXPECT_EQ(KeyCharacter(VK_LEFT, false), 0);
  EXPECT_EQ(KeyCharacter(VK_SHIFT, true), 0);
}

}  // namespace
