// BuiltinScenarios: the scenarios compiled into the simulator, usable without any files.
//
//   live          master with the analytics tag; two VAST polls with one advert each (media 1001,
//                 then 1002), whose beacons point at {{BASE}}/beacon/live/...; Retry-After 11
//   live-break    as live, but every poll answers one break of two 15 s adverts, media 1001 and
//                 1002, with error, impression, start, quartile, complete and click beacons at
//                 the sink
//   live-flaky    polls that answer 503 (Retry-After 5), an empty body and an HTML page before
//                 the break of live-break arrives
//   live-pause    master with the analytics and the pause tags; VMAP polls whose 30-minute window
//                 (pdtstart, pdtend) moves on five minutes a poll, each poll adding a break
//   no-analytics  master without the analytics tag
//   not-master    a media playlist where the master playlist belongs
//   gzip          as live, with gzip-compressed documents
//   empty-vast    master with the analytics tag; the analytics URL answers an empty VAST
//                 document ("<VAST/>")
//   vod           on demand: /vmap/vod answers a 30-minute timeline with a pre-roll, a mid-roll
//                 at 10:00 and a post-roll ending at the stream's end, two adverts each; the
//                 player goes to /live/vod/master.m3u8;jsessionid=ID
//   start-over    start-over: /vmap/start-over answers a break at 5:00 and sends the second
//                 request to /live/start-over/master.m3u8;jsessionid=ID, whose analytics URL
//                 answers VMAP polls that add breaks at 20:00 and 30:00
//   live-stream   a real HLS stream (HlsStreams.h) of one-second segments: at 0:03 a break of two
//                 adverts, media 7001 (3 s) and 7002 (4 s), whose segments carry the ID3 tags;
//                 every poll answers their VAST, beacons at the sink as in live-break
//   vod-stream    on demand, a real HLS stream of 14 s: a 2 s pre-roll (8001), content, a
//                 mid-roll at 0:06 of two 2 s adverts (8002, 8003), content; the VMAP sends the
//                 player to /live/vod-stream/stream.m3u8;jsessionid=ID, the VOD playlist
//
// The adverts' identifiers carry their media identifiers after "_KL_" (1001 and 1002 in the live
// scenarios, for streams whose timed metadata name them). Pure functions, safe from any thread.
#pragma once

#include <string>
#include <vector>

#include "tools/simulator/Scenario.h"

namespace kalvora::simulator {

std::vector<Scenario> builtinScenarios();
// A VAST document with one linear advert of the given number (media 1000 + number) and length
// whose beacons (error, impression, quartiles, click tracking) point at
// {{BASE}}/beacon/{{SCENARIO}}/....
std::string simulatedVAST(int advert, int seconds);

}  // namespace kalvora::simulator
