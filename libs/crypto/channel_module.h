// The secure channel module "package://libs#sec#channel/channel.wmlsc":
//   create(stream, session)  a channel (stream of type 222) over a script
//                            stream; session: a 36-byte buffer saved from an
//                            earlier channel (resumption), anything else for
//                            a fresh handshake. Invalid for a stream argument
//                            that is not a stream, a session buffer shorter
//                            than 36 bytes, or when memory runs out.
//   session(channel)         the channel's session as a new 36-byte buffer
//                            (session id, challenge, session key), running
//                            the handshake first when none was made yet;
//                            invalid for any other stream or when the
//                            handshake fails.
//   isAvailable()            true.
// The channel is a script stream: the stream module's read, write, flush,
// available and close work on it; the handshake runs inside the first write.
// It keeps a reference to the stream it runs over, so that stream lives as
// long as the channel.
#pragma once

bool VM_Channel_register();
