import { useEffect } from 'react';
import { useApp } from './context';
import { useRoute } from './lib/router';
import { LivePanel, MainShell, MeetingPill, OnboardingWindow, TrayPopup } from './screens/placeholders';

// Picks the window's screen by the first part of its route.
export function WindowView() {
  const route = useRoute();
  const { info } = useApp();
  const mica = info?.mica === true;
  useEffect(() => {
    document.documentElement.classList.toggle('mica', mica);
  }, [mica]);
  switch (route.parts[0]) {
    case 'onboarding':
      return <OnboardingWindow />;
    case 'tray':
      return <TrayPopup />;
    case 'pil':
      return <MeetingPill />;
    case 'panel':
      return <LivePanel />;
    default:
      return <MainShell route={route} />;
  }
}
