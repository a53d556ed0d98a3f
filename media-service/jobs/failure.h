#pragma once

// Why work gave no value: what a source, the speech engine or a job says in place of one. The
// HTTP layer alone turns it into a status (http/service.cpp); nothing below it knows HTTP.
enum class Failure {
    BadRequest,  // the request names something that cannot be (not a YouTube id)
    NotFound,    // no such video, or no such file of it
    TooLarge,    // longer than the service takes (sound past the longest transcribed)
    Unusable,    // there, but not of use for this (no sound to transcribe, a text unreadable)
    Failed,      // the work behind it failed (a program, the engine, the disk)
    Stopped,     // given up: the service is stopping, or nobody waits any more
    Unavailable, // what it takes is not there (no speech model)
    TimedOut,    // took longer than it may
    Yielded,     // the background's transcription gave way to a user's; tried again later
};
