#pragma once
// Activity-log text for end-to-end runs: calls as the BBS logs them, oldest first.
#include <string>
#include <vector>

#include "tests/e2e/bbs_tree.h"

namespace e2e {

// One call as the BBS logs it: the log-on line, the events, the end line.
struct Call {
  std::string at;  // "hh:mm" of the log-on line
  std::string name;
  std::string level;
  std::string city;
  std::string speed;  // "LOCAL" for a local log-on
  std::vector<std::string> events;
  int minutes = 0;
  bool dropped = false;
  std::string date = DayText(0);
};

inline std::string Lines(const Call& c) {
  std::string text = c.at + " " + c.name + " [" + c.level + "] - " + c.city +
                     (c.speed == "LOCAL" ? " on locally on " : " at " + c.speed + " bps on ") +
                     c.date + "\r\n";
  for (const std::string& e : c.events) text += c.at + " " + e + "\r\n";
  text += c.at + (c.dropped ? " DROPPING CARRIER  " : " " + c.name + " logged off.  ") +
          "Time Logged: " + std::to_string(c.minutes) + " with 10 left\r\n";
  return text;
}

// A log of these calls, oldest first.
inline std::string Log(const std::vector<Call>& calls) {
  std::string text;
  for (const Call& c : calls) text += Lines(c);
  return text;
}

}  // namespace e2e
