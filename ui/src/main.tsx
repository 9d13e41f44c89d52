import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppContextProvider } from './context';
import { WindowView } from './WindowView';
import { followVisibility } from './lib/visibility';
import './styles/index.css';

followVisibility();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppContextProvider>
      <WindowView />
    </AppContextProvider>
  </StrictMode>,
);
