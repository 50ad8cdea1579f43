// Texts of the current install group's message tables, message boxes and questions.
#pragma once

#include <cstdint>

// Message box types the engine uses.
enum MessageBoxType : unsigned {
  kBoxNotice = 0x40,
  kBoxYesNo = 0x24,
  kBoxYesNoDefaultNo = 0x124,
  kBoxOkCancelInfo = 0x41,
  kBoxQuestionOk = 0x20,
};
constexpr int kAnswerYes = 6;

// Entry `entry` of table `table` of the current group; never null: a missing table
// or entry gives the empty string.
const char* LookupMessage(int table, int entry);

// The answer of a message box of this type when its default button is pressed (the
// first button unless the type names the second or third).
int DefaultAnswer(unsigned type);

// A message box with the product title (7/0), owned by the wizard frame or the main
// window. Returns the box's result; with /SUPPRESSMSGBOXES, DefaultAnswer(type)
// without showing anything.
int ShowMessage(const char* text, unsigned type);

// Asks question 7/question (an empty one counts as yes); on yes shows notice
// 7/notice when it is not 0 and not empty. 1 = go on, 0 = the user said no.
int AskYesNo(int question, int notice);

// Makes install group index current; returns its header.
const uint8_t* SelectInstallGroup(int index);
