'use strict';
// The synthesizer in the browser's audio thread, where no stall of the page
// can starve it: synth.wasm, instantiated here by hand, mixes one device
// buffer at a time, as the native device asks for them, a
// buffer ahead of what it hands the browser 128 frames at a time. Every buffer
// it mixes is posted to the page, which draws the scope and the rings from
// the part being heard. It tells the page at which frame of the context a
// song frame is played, at the start and whenever that changes, from which
// the page knows the song frame heard at any moment. From the song's end
// point on it plays silence and says so, whether or not the page is drawing.
//
// processorOptions: module (the compiled synth.wasm), startMs (the moment of
// the song a play starts from: the mixer runs silently up to it), end (the song
// frame where the sound stops), hold (mix the run-up and one buffer more, post
// that buffer and play nothing: for the page's held frame).
//
// Messages to the page: {failed}, {held, frames, samples}, {ready} once the
// song is set up, {playing, contextFrame, songFrame}, {first, samples} for
// every buffer, {ended}. Any message from the page stops the play for good.
const QUANTUM = 128;       // frames the browser asks for at a time
const FULL_SCALE = 32768;  // a 16-bit value over this is the float the browser plays
// Silence played before the song. Setting the song up holds the audio thread
// for a moment, and the browser, catching up, has been seen to skip 20-32 ms
// of its clock a dozen quanta later: within the lead-in nobody hears it, and
// the page, told where the song's first frame falls, draws nothing ahead.
const LEAD_IN_QUANTA = 32;  // 93 ms
// Device buffers of the silent run-up to the start moment mixed in one
// quantum: about 2 ms of work. Done in one go in the constructor, a run-up to
// the song's end held the audio thread 3.3 s, and the browser's sound server
// with it.
const RUN_UP_BUFFERS = 4;

class OrvantaSynth extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.end = o.end;
    this.clock = NaN;  // the context's frame less the song's, as last told the page
    this.ended = false;
    this.stopped = false;  // the page has let the play go: the processor may be collected
    this.port.onmessage = () => { this.stopped = true; };
    const instance = new WebAssembly.Instance(o.module, {env: {emscripten_notify_memory_growth() {}}});
    this.synth = instance.exports;
    this.synth._initialize();
    // A device buffer's frames, as synth.wasm mixes them; the ring keeps
    // what is being output and the buffer ahead.
    this.bufferFrames = this.synth.synth_buffer_frames();
    this.ringFrames = 4 * this.bufferFrames;
    this.ring = new Int16Array(2 * this.ringFrames);
    if (!this.synth.synth_start()) {
      this.port.postMessage({failed: 'the song could not be played'});
      this.ended = true;
      return;
    }
    if (o.hold) {
      this.synth.synth_run_up(o.startMs);
      const samples = this.mix();
      this.port.postMessage({held: true, frames: this.synth.synth_frames(), samples});
      this.ended = true;
      return;
    }
    this.startMs = o.startMs;
    this.runningUp = true;  // silence is played meanwhile
    this.port.postMessage({ready: true});
  }

  // A step of the run-up; once it is done, the song is mixed from there.
  runUp() {
    if (!this.synth.synth_run_up_part(this.startMs, RUN_UP_BUFFERS)) return;
    this.runningUp = false;
    this.output = this.synth.synth_frames();  // the next song frame the browser gets
    this.mixed = this.output;
    this.leadIn = LEAD_IN_QUANTA;  // quanta of silence still to play
  }

  // The next device buffer, host order, left first; a copy.
  mix() {
    const at = this.synth.synth_mix();
    return new Int16Array(this.synth.memory.buffer, at, 2 * this.bufferFrames).slice();
  }

  process(inputs, outputs) {
    if (this.stopped) return false;
    if (this.ended) return true;
    if (this.runningUp) {
      this.runUp();
      return true;
    }
    // Where the song is on the context's clock: said when the play starts,
    // and again whenever the browser, late, has skipped frames it could not
    // play in time, so that the page keeps drawing what is heard.
    const heardAt = currentFrame + this.leadIn * QUANTUM;  // where this.output plays
    if (heardAt - this.output !== this.clock) {
      this.clock = heardAt - this.output;
      this.port.postMessage({playing: true, contextFrame: heardAt, songFrame: this.output});
    }
    while (this.mixed - this.output < QUANTUM + this.bufferFrames) {
      const samples = this.mix();
      this.ring.set(samples, 2 * (this.mixed % this.ringFrames));
      this.port.postMessage({first: this.mixed, samples}, [samples.buffer]);
      this.mixed += this.bufferFrames;
    }
    if (this.leadIn > 0) {
      this.leadIn--;
      return true;
    }
    const [left, right] = outputs[0];
    for (let i = 0; i < QUANTUM; i++) {
      const frame = this.output + i;
      const at = 2 * (frame % this.ringFrames);
      const sounding = frame < this.end;
      left[i] = sounding ? this.ring[at] / FULL_SCALE : 0;
      right[i] = sounding ? this.ring[at + 1] / FULL_SCALE : 0;
    }
    this.output += QUANTUM;
    if (this.output >= this.end) {
      this.ended = true;
      this.port.postMessage({ended: true});
    }
    return true;
  }
}

registerProcessor('orvanta-synth', OrvantaSynth);
