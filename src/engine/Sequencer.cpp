// MIDI-file player: file loading, the play flag, speed and the per-track due rule.
#include "engine/Sequencer.h"

#include <time.h>

#include <cmath>
#include <cstdio>

namespace {

// Unit of MidiEvent::deltatime in seconds (0.1 ms).
const double deltatimeunit = 0.0001;

}  // namespace

double Sequencer::wallclock() {
  // Monotonic, so that setting the system time neither stalls nor rushes playback.
  struct timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec / 1000) * 0.000001;
}

Sequencer::Sequencer(Clock clockfunction)
    : playing(0), playspeed(0), timers(), pending(), speedfactor(1.0), clock(clockfunction) {
  for (int i = 0; i < NUM_MIDI_TRACKS; ++i) {
    clearlist(&miditrack[i].play);
    clearlist(&miditrack[i].record);
    pending[i].due = 0.0;
    timers[i].lasttime = clock();
  }
}

Sequencer::~Sequencer() {
  for (Track &t : miditrack) {
    freelist(&t.play);
    freelist(&t.record);
  }
}

int Sequencer::loadmidifile(const char *filename) {
  if (midifile.loadfile(filename) < 0) return -1;
  // Only this thread touches the record lists, so parsing needs no lock.
  for (Track &t : miditrack) freelist(&t.record);
  if (midifile.parsemidifile(this) < 0) return -1;

  EventList old[NUM_MIDI_TRACKS];
  {
    // The sequencer thread may be reading the play lists: swap them under
    // the lock and free the old nodes after it is released.
    std::lock_guard<std::mutex> guard(lock);
    for (int i = 0; i < NUM_MIDI_TRACKS; ++i) {
      old[i] = miditrack[i].play;
      miditrack[i].play = miditrack[i].record;
      clearlist(&miditrack[i].record);
      // The reader left the cursor at the last node.
      rewindlist(&miditrack[i].play);
    }
  }
  for (EventList &list : old) freelist(&list);
  return 0;
}

void Sequencer::startplay() {
  std::lock_guard<std::mutex> guard(lock);
  if (playing) return;
  for (int i = 0; i < NUM_MIDI_TRACKS; ++i) {
    resettimer(i);
    pending[i].due = 0.0;
    rewindlist(&miditrack[i].play);
  }
  playing = 1;
}

void Sequencer::stopplay() {
  playing = 0;
}

void Sequencer::setplayspeed(int n) {
  std::lock_guard<std::mutex> guard(lock);
  playspeed = n;
  speedfactor = std::pow(10.0, n / 128.0);
}

void Sequencer::resettimer(int ntrack) {
  timers[ntrack].total = 0.0;
  timers[ntrack].lastdelta = 0.0;
  timers[ntrack].lasttime = 0.0;
  timers[ntrack].lasttime = clock();
}

void Sequencer::updatetimer(int ntrack) {
  double now = clock();
  timers[ntrack].lastdelta = now - timers[ntrack].lasttime;
  timers[ntrack].total += timers[ntrack].lastdelta;
  timers[ntrack].lasttime = now;
}

int Sequencer::nextevent(int ntrack, int &midich, int &type, int &par1, int &par2) {
  type = 0;
  if (ntrack < 0 || ntrack >= NUM_MIDI_TRACKS) return -1;
  std::lock_guard<std::mutex> guard(lock);
  if (!playing) return -1;

  updatetimer(ntrack);
  // An event's own delay is added when it is taken, so it delays the next one.
  if (!(timers[ntrack].total > pending[ntrack].due)) return -1;

  PendingEvent &p = pending[ntrack];
  readevent(&miditrack[ntrack].play, &p.event);
  if (p.event.type == MIDIEVENT_NONE) return -1;

  if (ntrack == 1) std::printf("_ %f %.2f  (%d)\n", p.due, timers[ntrack].total, p.event.par2);

  type = p.event.type;
  par1 = p.event.par1;
  par2 = p.event.par2;
  midich = p.event.channel;
  std::printf("zzzzzzzzzzzzzz[%d] %d\n", ntrack, p.event.deltatime);

  p.due += p.event.deltatime * deltatimeunit * speedfactor;
  return 0;
}
