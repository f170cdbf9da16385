// A tap between the page's sound and the loudspeaker, for the web tests and
// the bench: put into the page before its own scripts, it passes on whatever
// the page connects to an audio context's destination through an
// AudioWorkletNode of its own, which records every frame played, as the
// 16-bit values they were made from, with the context frame at which it is
// played. It knows nothing of the page's audio code: whatever the page sends
// to the destination is what it records.
//
// It also notes, for every frame the page draws, the browser frame's time and
// the song frame it was drawn for, as the page reports it, with the context's
// own output timestamp to turn the time into the context frame then heard.
//
//   window.tap.recording(first)  {starts, lengths, values}: from the `first`
//                           chunk recorded on (4096 frames, or fewer where the
//                           context skipped frames, and the last), the context
//                           frame of each chunk's first frame, its frame count,
//                           and base64 of them all as little-endian 16-bit
//                           interleaved stereo
//   window.tap.flush()      a promise: the frames recorded since the last
//                           whole chunk are handed on as a chunk of their own
//                           (also once the context is suspended, when no
//                           more would come)
//   window.tap.frames       [[time ms, drawn song frame, heard context frame]]
//   window.tap.errors       the page's worklet processors that failed
//   window.tap.stall(ms, every, seconds)  blocks the page's thread `ms` out
//                           of every `every` ms for `seconds`
(() => {
  // Also run in the blank document a new tab starts with, which has no audio.
  if (!window.AudioWorklet) return;
  const PROCESSOR = `
    registerProcessor('orvanta-tap', class extends AudioWorkletProcessor {
      constructor() {
        super();
        this.values = new Int16Array(2 * 4096); this.count = 0; this.start = -1;
        this.port.onmessage = () => this.handOn(true);
      }
      // Posts the frames recorded since the last chunk as a chunk.
      handOn(flushed) {
        this.port.postMessage({start: this.start, values: this.values.slice(0, this.count), flushed});
        this.count = 0;
        this.start = -1;
      }
      process(inputs, outputs) {
        const input = inputs[0], output = outputs[0];
        // A browser that fell behind skips frames: what follows is played
        // later than the chunk so far would say.
        if (this.count && currentFrame !== this.start + this.count / 2) this.handOn(false);
        if (this.start < 0) this.start = currentFrame;
        for (let c = 0; c < 2; c++) if (input[c]) output[c].set(input[c]);
        for (let i = 0; i < 128; i++) {
          this.values[this.count++] = input[0] ? Math.round(input[0][i] * 32768) : 0;
          this.values[this.count++] = input[1] ? Math.round(input[1][i] * 32768) : 0;
        }
        if (this.count === this.values.length) this.handOn(false);
        return true;
      }
    });`;
  const url = URL.createObjectURL(new Blob([PROCESSOR], {type: 'application/javascript'}));
  const chunks = [];
  const tap = {context: null, frames: [], chunks, errors: []};
  let flushed = () => {};
  window.tap = tap;

  const addModule = AudioWorklet.prototype.addModule;
  AudioWorklet.prototype.addModule = async function (moduleUrl, options) {
    await addModule.call(this, url);
    return addModule.call(this, moduleUrl, options);
  };
  const connect = AudioNode.prototype.connect;
  let node = null;
  function listen(context) {
    tap.context = context;
    node = new NativeWorkletNode(context, 'orvanta-tap', {outputChannelCount: [2]});
    node.port.onmessage = (message) => {
      if (message.data.values.length) chunks.push(message.data);
      if (message.data.flushed) flushed();
    };
    connect.call(node, context.destination);
  }
  // The tap's node is made before the page's first one, so that its
  // processor is ready first: the browser makes them in turn, and may play a
  // quantum in between, which a tap made second would not hear.
  const NativeWorkletNode = window.AudioWorkletNode;
  window.AudioWorkletNode = class extends NativeWorkletNode {
    constructor(context, name, options) {
      if (!node) listen(context);
      super(context, name, options);
      this.addEventListener('processorerror', (event) => tap.errors.push(name + ': ' + (event.message || 'failed')));
    }
  };
  AudioNode.prototype.connect = function (destination, ...rest) {
    if (!(destination instanceof AudioDestinationNode)) return connect.call(this, destination, ...rest);
    if (!node) listen(destination.context);
    connect.call(this, node, ...rest);
    return destination;
  };

  tap.recording = (first = 0) => {
    let text = '';
    for (const chunk of chunks.slice(first)) {
      const bytes = new Uint8Array(chunk.values.buffer);
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return {starts: chunks.slice(first).map((chunk) => chunk.start),
            lengths: chunks.slice(first).map((chunk) => chunk.values.length / 2), values: btoa(text)};
  };

  tap.flush = () => new Promise((resolve) => {
    if (!node) return resolve();
    flushed = resolve;
    node.port.postMessage('flush');
  });

  // Each of the page's frame callbacks is followed at once by a look at what
  // it drew, timed by the browser frame's time (the rAF timestamp).
  const requestFrame = window.requestAnimationFrame.bind(window);
  let lastDrawn = 0;
  window.requestAnimationFrame = (callback) => requestFrame((time) => {
    callback(time);
    if (!tap.context || !window.orvanta) return;
    const drawn = orvanta.framesDrawn();
    if (drawn === lastDrawn || drawn === 0) return;
    lastDrawn = drawn;
    const stamp = tap.context.getOutputTimestamp();
    if (!(stamp.performanceTime > 0)) return;
    const heard = (stamp.contextTime + (time - stamp.performanceTime) / 1000) * tap.context.sampleRate;
    tap.frames.push([time, orvanta.drawnFrame(), heard]);
  });

  tap.stall = (ms, every, seconds) => {
    const timer = setInterval(() => {
      const until = performance.now() + ms;
      while (performance.now() < until) {}
    }, every);
    setTimeout(() => clearInterval(timer), seconds * 1000);
  };
})();
