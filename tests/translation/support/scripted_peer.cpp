// The servers tests' scripted HTTP peer, compiled into these tests as well so
// that the MT client can be tried against hand-written llama-server answers.
#include "servers/support/scripted_peer.cpp"  // NOLINT(bugprone-suspicious-include)
