// The built-in layout, in the form a sysop's layout file takes: the display file of today's
// callers (and of a kept day, and of the last callers) as it has always been written.
#include <mutex>

#include "app/layout.h"

namespace app {
namespace {

// The box characters are written here as UTF-8, as a layout file may be; the reader turns
// them into code page 437.
constexpr std::string_view kDefaultLayout = R"(Kestrel's own layout: today's callers, oldest first.
[header]
@CLS@@0C@┌─────────────────────────────────────────────────────────────────────────────┐
@0C@│@0B@{TITLE:^77+}@0C@│
@0C@│                                                                             @0C@│
@0C@│                                           @0F@{IF SPEED}       {ELSE}Last   {END}@0E@{IF LAST}┌Last Callers─────────┐{ELSE}{IF KEPT}┌Totals of {DATE}───┐{ELSE}┌Todays Totals────────┐{END}{END}    @0C@│
@0C@│ @0F@{IF NODEONLY} {ELSE}L{END}{IF SPEED} Caller              Calling From         Baud  Calls Time Dls Uls Msgs    {ELSE} Caller              Calling From       Called  Calls Time Dls Uls Msgs    {END}@0C@│
@0C@└─────────────────────────────────────────────────────────────────────────────┘
[caller]
{IF NODEONLY}    {ELSE}@0A@  {NODE} {END}@0B@{NAME:<19+} @0C@{CITY:<19+} @0D@{IF SPEED}{SPEED:>5+}{ELSE}{TIME}{END}@0E@{CALLS:6}@0B@{MINUTES:5}@0F@{DOWNLOADS:5}{UPLOADS:4}{MESSAGES:4}@0A@  {NEW}{DROP}
[footer]
{IF NOCALLS}

@0C@{NONE:^79+}
{END}

@0F@{CENTRE 79}{IF LAST}The last {LISTED} caller(s) made {TCALLS} call(s) for {THOURS} hour(s) and {TMINS} minute(s).{ELSE}Activity for {DATE} includes {TCALLS} call(s) for {THOURS} hour(s) and {TMINS} minute(s).{END}{END}
@0C@┌─────────────────────────────────────────────────────────────────────────────┐
@0C@│ {IF NODROP}@0B@       Downloads:@0A@{TDOWNLOADS:3}@0B@    Uploads:@0A@{TUPLOADS:3}@0B@    Messages:@0A@{TMESSAGES:3}@0B@    New Users:@0A@{TNEW:3}        {ELSE}@0B@Downloads:@0A@{TDOWNLOADS:3}@0B@  Uploads:@0A@{TUPLOADS:3}@0B@  Messages:@0A@{TMESSAGES:3}@0B@  New Users:@0A@{TNEW:3}@0B@  Drop Carriers:@0A@{TDROPS:3}  {END}@0C@│
@0C@└─────────────────────────────────────────────────────────────────────────────┘
@0A@{CREDIT:^79+}@0F@

@PAUSE@
[empty]
@CLS@@0C@┌─────────────────────────────────────────────────────────────────────────────┐
@0C@│@0B@{TITLE:^77+}@0C@│
@0C@└─────────────────────────────────────────────────────────────────────────────┘

@0C@{NONE:^79+}

@0A@{CREDIT:^79+}@0F@

@PAUSE@
)";

}  // namespace

std::string_view DefaultLayoutText() {
  return kDefaultLayout;
}

std::shared_ptr<const Layout> DefaultLayout() {
  static std::shared_ptr<const Layout> layout;
  static std::once_flag once;
  std::call_once(once, [] {
    auto parsed = std::make_shared<Layout>();
    LayoutMistake mistake;
    // The built-in text is checked by its own test; a mistake in it is a programming error.
    if (!ParseLayout(kDefaultLayout, "(built-in)", *parsed, mistake)) std::abort();
    layout = std::move(parsed);
  });
  return layout;
}

}  // namespace app
