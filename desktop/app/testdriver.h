#pragma once

#include <QObject>

#include <memory>

// The test driver: end-to-end scripts drive the program's real windows through it (tools/e2e).
// Built into test builds only (the CMake option QV_TEST_DRIVER); it listens only when the
// environment variable QUORVEL_TEST_DRIVER names a Unix socket path, made mode 0600.
//
// The protocol is one JSON object a line each way: {"cmd":"windows"} is answered with
// {"ok":true,...} or {"ok":false,"error":"..."}. Commands and their fields are listed in
// tools/e2e/qvdriver.py. A widget is named by "path" (object names from the window down, any depth
// between: "ChatFrm/htmlResponse") and/or "title" (a pattern of its window's title).
//
// Thread: the GUI thread only. The server is served by every event loop, the nested ones of a
// modal window's exec() included. A command that makes the program act (a click, keys, a menu) is
// answered first and carried out right after, in posted order, so a modal window it opens does not
// hold the answer back; the next command is handled after it, or inside the modal window's loop.
//
// Starts the driver when the environment asks for it; nullptr otherwise (or when the socket cannot
// be made: the reason goes to stderr). Free it before the application object.
std::unique_ptr<QObject> StartTestDriver();
