// Audio elements as the page sees them: a test can tell whether one plays,
// and fail or load the newest.
export class FakeAudio extends EventTarget {
  static made: FakeAudio[] = [];
  preload = '';
  paused = true;
  currentTime = 0;
  duration = NaN;
  src = '';
  constructor() {
    super();
    FakeAudio.made.push(this);
  }
  play() {
    this.paused = false;
    this.dispatchEvent(new Event('play'));
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
    this.dispatchEvent(new Event('pause'));
  }
  load() {}
  removeAttribute() {}
  static last() {
    return FakeAudio.made[FakeAudio.made.length - 1];
  }
}
