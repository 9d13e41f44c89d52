// The screen of each window, by the window's label (see WindowView).
export { MainShell } from './main/MainShell';
export { OnboardingWindow } from './onboarding/OnboardingWindow';
export { TrayPopup } from './tray/TrayPopup';
export { MeetingPill } from './pill/MeetingPill';
export { LivePanel } from './live/LivePanel';
